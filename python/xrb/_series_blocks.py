"""The stress histories of a model, read in blocks of locations for
``xrb.rainflow.to_file``: a numpy array, an h5py dataset, an xarray
DataArray or a Dask array of locations x samples (a location's series along
the last axis), and the counting of one block, the same in this process and
on a Dask worker."""

import os

import numpy as np

from . import _xrb

__all__ = ["Counting", "Source", "count_block", "count_rows", "count_h5py_rows"]

# The bytes of samples a block holds by default.
BLOCK_BYTES = 32 << 20


class Counting:
    """How every series is counted and binned: the five numbers of the
    shape, the method and residue codes, the gate and clip. Pickles as its
    fields, for the workers."""

    __slots__ = ("shape", "method", "residue", "gate", "clip")

    def __init__(self, shape, method, residue, gate, clip):
        self.shape = shape
        self.method = method
        self.residue = residue
        self.gate = float(gate)
        self.clip = bool(clip)

    def __getstate__(self):
        return (self.shape, self.method, self.residue, self.gate, self.clip)

    def __setstate__(self, state):
        self.shape, self.method, self.residue, self.gate, self.clip = state


def count_block(values, counting, threads=1):
    """(start, cell, cycles, failed, problem) of a 2-D block (see
    ``_xrb._rainflow_block``)."""
    range_bins, range_width, mean_bins, mean_min, mean_width = counting.shape
    block = np.ascontiguousarray(values, dtype=np.float64)
    return _xrb._rainflow_block(block, range_bins, range_width, mean_bins, mean_min, mean_width, counting.method,
                                counting.residue, counting.gate, counting.clip, threads)


def count_rows(values, counting):
    """A worker's task: the counting of a block handed to it."""
    return count_block(values, counting)


def count_h5py_rows(filename, name, start, stop, counting):
    """A worker's task: the counting of rows [start, stop) of the dataset
    `name` of the HDF5 file, which the worker opens itself for reading."""
    import h5py

    with h5py.File(filename, "r") as f:
        return count_block(f[name][start:stop], counting)


class _Rows:
    """A DataArray read by rows: ``[start:stop]`` gives their values."""

    def __init__(self, array):
        self.array = array
        self.shape = array.shape
        self.ndim = array.ndim
        self.dtype = array.dtype

    def __getitem__(self, rows):
        return self.array[rows].values


def _is_dask(array):
    return type(array).__module__.split(".")[0] == "dask" and hasattr(array, "chunks")


def _is_h5py(array):
    return type(array).__module__.split(".")[0] == "h5py" and hasattr(array, "file")


class Source:
    """The histories as rows of locations: ``len``, ``samples``,
    ``blocks(size)`` (start, stop) pairs and ``read(start, stop)``, a
    float64 block."""

    def __init__(self, histories):
        self.coords = None
        if type(histories).__module__.split(".")[0] == "xarray" and hasattr(histories, "coords"):
            self.coords = histories.coords
            if histories.chunks is not None:
                histories = histories.data
            else:
                # Read block by block: a DataArray of a file loads only the rows asked for.
                histories = _Rows(histories)
        if not all(hasattr(histories, name) for name in ("shape", "ndim", "__getitem__")):
            histories = np.asarray(histories)
        if histories.ndim != 2:
            raise ValueError(f"the histories must be 2-D, locations x samples (a location's series along the last "
                             f"axis), got {histories.ndim}-D of shape {tuple(histories.shape)}")
        kind = getattr(histories, "dtype", None)
        if kind is not None and np.dtype(kind).kind not in "iuf":
            raise TypeError(f"the histories must hold numbers, got dtype {kind}")
        self.array = histories
        self.dask = _is_dask(histories)
        self.h5py = _is_h5py(histories)
        self.locations, self.samples = (int(n) for n in histories.shape)

    def __len__(self):
        return self.locations

    def coordinate(self, what, values):
        """`values` as given, or the coordinate of that name of a DataArray."""
        if isinstance(values, str):
            if self.coords is None:
                raise TypeError(f"{what}={values!r} names a coordinate, which only an xarray DataArray has")
            if values not in self.coords:
                raise KeyError(f"{what}: the DataArray has no coordinate {values!r} (it has "
                               + ", ".join(repr(str(c)) for c in self.coords) + ")")
            return np.asarray(self.coords[values].values)
        return values

    def block_rows(self, block=None):
        """Locations per block: `block`, or those of about BLOCK_BYTES of
        samples."""
        if block is not None:
            if int(block) < 1:
                raise ValueError(f"block must be at least 1 location, got {block}")
            return int(block)
        return max(1, BLOCK_BYTES // max(self.samples * 8, 1))

    def blocks(self, rows):
        return [(start, min(start + rows, self.locations)) for start in range(0, self.locations, rows)]

    def read(self, start, stop, out=None):
        """Rows [start, stop) as a C-contiguous float64 block; an h5py
        dataset is read into `out` (an array of at least that many rows)
        when given, so that the blocks reuse memory already mapped."""
        if out is not None and self.h5py and self.samples > 0:
            block = out[:stop - start]
            self.array.read_direct(block, np.s_[start:stop], np.s_[0:stop - start])
            return block
        part = self.array[start:stop]
        if self.dask:
            part = part.compute()
        return np.ascontiguousarray(part, dtype=np.float64)

    def worker_tasks(self, client, rows, counting):
        """One future per block of `rows` locations, in location order,
        made as the iterator is drawn from: the blocks are counted on the
        client's workers."""
        import dask

        if self.dask:
            array = self.array.rechunk((rows, -1))
            starts = np.concatenate([[0], np.cumsum(array.chunks[0])])
            for i, chunk in enumerate(array.to_delayed().ravel()):
                yield int(starts[i]), int(starts[i + 1]), client.compute(dask.delayed(count_rows)(chunk, counting))
            return
        for start, stop in self.blocks(rows):
            if self.h5py:
                filename = os.fsdecode(self.array.file.filename)
                future = client.submit(count_h5py_rows, filename, self.array.name, start, stop, counting, pure=False)
            else:
                future = client.submit(count_rows, self.read(start, stop), counting, pure=False)
            yield start, stop, future

    def range(self):
        """(lowest, highest) sample of every history; nan when one is not
        finite."""
        if self.locations == 0 or self.samples == 0:
            return 0.0, 0.0
        if self.dask:
            import dask
            import dask.array as da

            low, high = dask.compute(da.min(self.array), da.max(self.array))
            return float(low), float(high)
        low, high = np.inf, -np.inf
        for start, stop in self.blocks(self.block_rows()):
            part = self.read(start, stop)
            part_low, part_high = float(part.min()), float(part.max())
            if not (np.isfinite(part_low) and np.isfinite(part_high)):
                return np.nan, np.nan
            low, high = min(low, part_low), max(high, part_high)
        return low, high
