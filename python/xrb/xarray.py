"""An xarray backend for XRB files: ``xr.open_dataset(path, engine="xrb")``.

The Dataset has the dimension ``point`` (storage order) with one variable
per record field in its stored type, and the coordinates ``node``,
``element`` and ``group``. The histograms are

- ``cycles`` over (point, range_bin, mean_bin) when every point has the
  same bin counts, with ``range_width``, ``mean_min`` and ``mean_width``
  over ``point``;
- otherwise compressed sparse rows: ``cell_start`` over ``point_edge``
  (n + 1), ``cell`` (range_bin * mean_bins + mean_bin) and ``cell_cycles``
  over ``cells``, with ``range_bins``, ``mean_bins``, ``range_width``,
  ``mean_min`` and ``mean_width`` over ``point``.

The parameter set becomes the attributes; the load cases and materials
are variables over ``load_case`` and ``material``.

Variables over ``point`` and ``cells`` are lazy: indexing reads only the
rows it selects, through the file's bulk reads; the records of recently
read rows serve the other fields of those rows. Opening reads the
histogram shapes of every point once (in blocks), to know the dimensions.
The arrays are thread-safe and pickle as the file's path, so Dask can use
them; ``chunks={"point": n}`` gives Dask arrays, ``chunks={}`` the
preferred chunk size of ``POINT_CHUNK`` points.
"""

import collections
import os
import threading

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _xrb
from ._quantities import QUANTITIES, unit
from ._xrb import DATA_KEYS, element_location_text, element_type_text

__all__ = ["XrbBackendEntrypoint", "open_dataset", "POINT_CHUNK", "MAGIC"]

POINT_CHUNK = 65536
# The records of recently read rows kept for the other fields of those rows.
RECORD_CACHE_BYTES = 1 << 28
# Rows per block when the shapes are read at open.
_SHAPE_BLOCK = 65536
# The header record begins with this signature and holds the file
# identifier 88 (int32, little-endian) at offset 12.
MAGIC = b"KORHDR\r\n"
_FILE_ID = (12, (88).to_bytes(4, "little"))
_EXTENSIONS = (".xrb",)
_COORDS = {"NodeNumber": "node", "ElementNumber": "element", "GroupNumber": "group"}
_CODE_TEXTS = {"ElementType": element_type_text, "ElementLocation": element_location_text}
_SHAPE_FIELDS = ("range_bins", "mean_bins", "range_width", "mean_min", "mean_width")


class _Store:
    """The file behind a Dataset: opened for reading once per thread (or the
    open xrb.File given, used under a lock). Pickles as its path."""

    def __init__(self, path, file=None):
        self.path = os.fspath(path)
        self._file = file
        self._lock = threading.Lock()
        self._local = threading.local()
        self._opened = []
        self._records = collections.OrderedDict()
        self._record_bytes = 0

    def __getstate__(self):
        return {"path": self.path}

    def __setstate__(self, state):
        self.__init__(state["path"])

    def _call(self, method, **kwargs):
        if self._file is not None:
            with self._lock:
                return getattr(self._file, method)(**kwargs)
        f = getattr(self._local, "file", None)
        if f is None or f.closed:
            f = _xrb.open(self.path, "r")
            self._local.file = f
            with self._lock:
                self._opened.append(f)
        return getattr(f, method)(**kwargs)

    def read_points(self, field, rows):
        """One field of the points at ``rows`` (a slice of step 1 or an array).
        The records of the last rows read are kept (up to RECORD_CACHE_BYTES),
        so that the other fields of the same rows need no read of their own."""
        key = (rows.start, rows.stop) if isinstance(rows, slice) else np.asarray(rows, np.int64).tobytes()
        with self._lock:
            records = self._records.get(key)
            if records is not None:
                self._records.move_to_end(key)
        if records is None:
            records = self._call("points", rows=rows)
            with self._lock:
                if key not in self._records:
                    self._records[key] = records
                    self._record_bytes += records.nbytes
                while self._record_bytes > RECORD_CACHE_BYTES and len(self._records) > 1:
                    _, dropped = self._records.popitem(last=False)
                    self._record_bytes -= dropped.nbytes
        return records[field]

    def read_cells(self, rows):
        """The xrb.HistogramCells of the points at ``rows``."""
        return self._call("histogram_cells", rows=rows)

    def close(self):
        with self._lock:
            opened, self._opened = self._opened, []
            self._records.clear()
            self._record_bytes = 0
        for f in opened:
            f.close()


def _rows(key, n):
    """The rows an outer index of the point axis selects, as what points()
    takes (a slice of step 1 or an int64 array), and whether the axis is
    dropped (an integer index)."""
    if isinstance(key, (int, np.integer)):
        row = int(key) + (n if key < 0 else 0)
        return slice(row, row + 1), True
    if isinstance(key, slice):
        start, stop, step = key.indices(n)
        if step == 1:
            return slice(start, max(start, stop)), False
        return np.arange(start, stop, step, dtype=np.int64), False
    rows = np.asarray(key, dtype=np.int64)
    return np.where(rows < 0, rows + n, rows), False


def _take(values, keys, axis):
    """Applies outer indices to the axes of values from ``axis`` on, one by
    one (an integer drops its axis)."""
    out = values
    for key in keys:
        if isinstance(key, (int, np.integer)):
            out = np.take(out, int(key), axis=axis)
            continue
        out = out[(slice(None),) * axis + (key,)]
        axis += 1
    return out


class _Array(BackendArray):
    """A lazy variable whose first axis is the point (or cell) axis."""

    def __init__(self, store, shape, dtype):
        self.store = store
        self.shape = tuple(shape)
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key):
        # Basic and outer indices are read directly (rows in any order, any
        # step); xarray's own decomposition of a slice of negative step
        # picks the wrong rows when the step does not divide the length.
        if isinstance(key, (indexing.BasicIndexer, indexing.OuterIndexer)):
            return self._raw(key.tuple)
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.OUTER, self._raw)

    def _raw(self, key):
        rows, drop = _rows(key[0], self.shape[0])
        values = self._read(rows)
        if drop:
            values = values[0]
        return np.asarray(_take(values, key[1:], 0 if drop else 1), dtype=self.dtype)


class _FieldArray(_Array):
    def __init__(self, store, n, field, dtype):
        super().__init__(store, (n,), dtype)
        self.field = field

    def _read(self, rows):
        return self.store.read_points(self.field, rows)


class _CyclesArray(_Array):
    """The dense cycles of points that share their bin counts (their widths
    and origins may differ)."""

    def _read(self, rows):
        cells = self.store.read_cells(rows)
        n = len(cells.shapes)
        out = np.zeros((n, self.shape[1] * self.shape[2]), dtype=np.float64)
        out[cells.point_of_cell(), cells.cell.astype(np.int64)] = cells.cycles
        return out.reshape(n, self.shape[1], self.shape[2])


class _CellArray(_Array):
    """``cell`` or ``cell_cycles`` over the cells: reads the points whose
    cells are selected, from the first to the last of them."""

    def __init__(self, store, start, attribute, dtype):
        super().__init__(store, (int(start[-1]),), dtype)
        self.start = start
        self.attribute = attribute

    def _raw(self, key):
        (key,) = key
        if isinstance(key, (int, np.integer)):
            wanted = np.array([int(key) + (self.shape[0] if key < 0 else 0)])
        elif isinstance(key, slice):
            wanted = np.arange(*key.indices(self.shape[0]), dtype=np.int64)
        else:
            wanted = np.asarray(key, dtype=np.int64)
            wanted = np.where(wanted < 0, wanted + self.shape[0], wanted)
        if wanted.size == 0:
            return np.zeros(0, dtype=self.dtype)
        points = np.searchsorted(self.start, wanted, side="right") - 1
        first, last = int(points.min()), int(points.max())
        cells = self.store.read_cells(slice(first, last + 1))
        values = getattr(cells, self.attribute)[wanted - self.start[first]]
        values = np.asarray(values, dtype=self.dtype)
        return values[0] if isinstance(key, (int, np.integer)) else values


def _shapes(store, n):
    """Every point's histogram shape and the cell offsets (start, n + 1),
    read in blocks of rows."""
    shapes = np.zeros(n, dtype=_xrb.histogram_shape_dtype)
    counts = np.zeros(n, dtype=np.int64)
    for first in range(0, n, _SHAPE_BLOCK):
        last = min(n, first + _SHAPE_BLOCK)
        try:
            cells = store.read_cells(slice(first, last))
        except _xrb.Error as error:
            # The message names the damaged row; the values of every point
            # can still be read.
            error.add_note("open it with histograms=False to read the values of every point: only the rows "
                           "of damaged points then fail, each naming its row")
            raise
        shapes[first:last] = cells.shapes
        counts[first:last] = np.diff(cells.start)
    start = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(counts, out=start[1:])
    return shapes, start


def _field_attrs(key, parameters):
    quantity, parameter = QUANTITIES.get(key, (key, None))
    attrs = {"long_name": quantity}
    name = unit(parameters, parameter)
    if name:
        attrs["units"] = name
    if key in _CODE_TEXTS:
        codes = [c for c in range(16) if _CODE_TEXTS[key](c)]
        attrs["flag_values"] = np.array(codes, dtype=np.int16)
        attrs["flag_meanings"] = " ".join(
            _CODE_TEXTS[key](c).split(":", 1)[1].strip().replace(" ", "_") for c in codes)
    return attrs


def _description_variables(f, taken):
    """The load cases and materials as variables over load_case and material."""
    out = {}
    for dim, sets in (("load_case", f.load_cases), ("material", f.materials)):
        sets = [dict(s) for s in sets]
        keys = list(dict.fromkeys(k for s in sets for k in s))
        for key in keys:
            values = [s.get(key) for s in sets]
            if all(isinstance(v, str) for v in values):
                array = np.array(values, dtype=str)
            else:
                array = np.array(values)
            name = key if key not in taken and key not in out else f"{dim}_{key}"
            out[name] = xr.Variable((dim,), array)
    return out


def build_dataset(path, file=None, histograms=True, drop_variables=None):
    """The lazy Dataset of the file at ``path`` (read through ``file`` when
    an open xrb.File is given)."""
    store = _Store(path, file)
    f = file if file is not None else _xrb.open(store.path, "r")
    try:
        n = int(f.point_count)
        parameters = dict(f.parameters)
        description = _description_variables(f, set(DATA_KEYS))
    finally:
        if file is None:
            f.close()
    dtype = _xrb.point_dtype
    chunked = {"preferred_chunks": {"point": POINT_CHUNK}}
    variables, coords = {}, {}
    for key in DATA_KEYS:
        data = indexing.LazilyIndexedArray(_FieldArray(store, n, key, dtype[key]))
        variables[key] = xr.Variable(("point",), data, _field_attrs(key, parameters), dict(chunked))
        if key in _COORDS:
            coords[_COORDS[key]] = xr.Variable(("point",), data, _field_attrs(key, parameters), dict(chunked))
    if histograms:
        shapes, start = _shapes(store, n)
        counts = np.stack([shapes["range_bins"], shapes["mean_bins"]], axis=1) if n else np.zeros((0, 2))
        uniform = n > 0 and bool((counts == counts[0]).all())
        for key in _SHAPE_FIELDS:
            if uniform and key in ("range_bins", "mean_bins"):
                continue
            variables[key] = xr.Variable(("point",), shapes[key], _field_attrs(key, parameters))
        if uniform:
            cycles = _CyclesArray(store, (n, int(counts[0, 0]), int(counts[0, 1])), np.float64)
            variables["cycles"] = xr.Variable(("point", "range_bin", "mean_bin"), indexing.LazilyIndexedArray(cycles),
                                              {"long_name": "Cycles"},
                                              {"preferred_chunks": {"point": POINT_CHUNK}})
        else:
            variables["cell_start"] = xr.Variable(("point_edge",), start,
                                                  {"long_name": "First cell of each point, and the end"})
            cell = _CellArray(store, start, "cell", np.uint32)
            cycles = _CellArray(store, start, "cycles", np.float64)
            variables["cell"] = xr.Variable(("cells",), indexing.LazilyIndexedArray(cell),
                                            {"long_name": "Cell (range_bin * mean_bins + mean_bin)"})
            variables["cell_cycles"] = xr.Variable(("cells",), indexing.LazilyIndexedArray(cycles),
                                                   {"long_name": "Cycles"})
    variables.update(description)
    for name in drop_variables or ():
        variables.pop(name, None)
        coords.pop(name, None)
    ds = xr.Dataset(variables, coords=coords, attrs=parameters)
    ds.set_close(store.close)
    return ds


class XrbBackendEntrypoint(BackendEntrypoint):
    """Opens XRB files in xarray: ``xr.open_dataset(path, engine="xrb")``,
    or ``engine=XrbBackendEntrypoint`` where the package is not installed.
    ``histograms=False`` leaves out the histograms (and the shape pass)."""

    description = "XRB fatigue analysis files (header record, data points, cycle histograms)"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "histograms")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, histograms=True):
        if isinstance(filename_or_obj, _xrb.File):
            return build_dataset(filename_or_obj.path, filename_or_obj, histograms, drop_variables)
        return build_dataset(filename_or_obj, None, histograms, drop_variables)

    def guess_can_open(self, filename_or_obj):
        if isinstance(filename_or_obj, _xrb.File):
            return True
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if path.lower().endswith(_EXTENSIONS):
            return True
        try:
            with open(path, "rb") as stream:
                head = stream.read(16)
        except OSError:
            return False
        offset, file_id = _FILE_ID
        return head.startswith(MAGIC) and head[offset:offset + 4] == file_id


def open_dataset(path, **kwargs):
    """``xr.open_dataset(path, engine=XrbBackendEntrypoint, **kwargs)``."""
    return xr.open_dataset(path, engine=XrbBackendEntrypoint, **kwargs)


def select_points(ds, rows):
    """The points ``rows`` of a Dataset of this backend (a slice or row
    numbers, as ``points()`` takes), with their histograms: the cells of
    the compressed form are gathered and ``cell_start`` renumbered."""
    n = ds.sizes["point"]
    picked, _ = _rows(rows, n)
    picked = np.arange(n, dtype=np.int64)[picked] if isinstance(picked, slice) else picked
    if "cell_start" not in ds:
        return ds.isel(point=picked)
    start = ds["cell_start"].values
    counts = start[picked + 1] - start[picked]
    new_start = np.zeros(picked.size + 1, dtype=np.int64)
    np.cumsum(counts, out=new_start[1:])
    gather = (np.repeat(start[picked] - new_start[:-1], counts) + np.arange(new_start[-1])).astype(np.int64)
    out = ds.isel(point=picked, cells=gather, point_edge=np.arange(picked.size + 1))
    return out.assign(cell_start=(("point_edge",), new_start, ds["cell_start"].attrs))
