"""An xarray backend for XRB files: ``xr.open_dataset(path, engine="xrb")``.

The Dataset has the dimension ``point`` (storage order) with one variable
per record field in its stored type, and the coordinates ``node``,
``element`` and ``group``. The histograms are, by default, compressed
sparse rows: ``cell_start`` over ``point_edge`` (n + 1), ``cell``
(range_bin * mean_bins + mean_bin) and ``cell_cycles`` over ``cells``, with
``range_bins``, ``mean_bins``, ``range_width``, ``mean_min`` and
``mean_width`` over ``point``. Opening reads no histogram: ``cell_start``
comes from the records' links (``File.cell_counts()``), and the shapes and
cells are read when they are indexed.

``histograms="dense"`` reads every point's shape at open and gives
``cycles`` over (point, range_bin, mean_bin) when every point has the same
bin counts and the dense size is within ``DENSE_CELLS_MAX`` cells; then
``range_bin`` and ``mean_bin`` carry the bin centres (stress range and mean,
with units) when the widths and origins agree too, and ``range_centre``
(point, range_bin) and ``mean_centre`` (point, mean_bin) otherwise. Past the
bound, or for mixed bin counts, it gives the compressed form.
``histograms=False`` leaves the histograms out.

The parameter set becomes the attributes; the load cases and materials
are variables over ``load_case`` and ``material``.

Variables over ``point`` and ``cells`` are lazy: indexing reads only the
rows it selects, through the file's bulk reads; the records and cells of
recently read rows serve the other variables of those rows. The arrays are
thread-safe and pickle as the file's path, so Dask can use them;
``chunks={"point": n}`` gives Dask arrays (any multiple of ``POINT_CHUNK``
follows the engine's own blocks), ``chunks={}`` the chunk of
``POINT_CHUNK`` points. Closing the Dataset (or dropping it) closes the
files it opened.
"""

import collections
import os
import threading

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import _xrb
from ._errors import FormatError
from ._quantities import QUANTITIES, unit
from ._xrb import DATA_KEYS, element_location_text, element_type_text

__all__ = ["XrbBackendEntrypoint", "open_dataset", "POINT_CHUNK", "MAGIC", "DENSE_CELLS_MAX"]

# The points of one block of the engine: its preferred chunk, and the
# blocks in which histograms="dense" reads the shapes at open. A round
# number, so that the chunks people write (100_000, 1_000_000) keep to it.
POINT_CHUNK = 10_000
# The records and cells of recently read rows kept for the other variables
# of those rows.
RECORD_CACHE_BYTES = 1 << 28
DENSE_CELLS_MAX = _xrb.DENSE_CELLS_MAX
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
        self._cache = collections.OrderedDict()
        self._cache_bytes = 0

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

    def _cached(self, what, rows, read, size):
        """What ``read()`` gives for ``rows``, kept with what was read last
        (up to RECORD_CACHE_BYTES) so that the other variables of the same
        rows need no read of their own."""
        key = (what, (rows.start, rows.stop) if isinstance(rows, slice) else np.asarray(rows, np.int64).tobytes())
        with self._lock:
            value = self._cache.get(key)
            if value is not None:
                self._cache.move_to_end(key)
                return value
        value = read()
        with self._lock:
            if key not in self._cache:
                self._cache[key] = value
                self._cache_bytes += size(value)
            while self._cache_bytes > RECORD_CACHE_BYTES and len(self._cache) > 1:
                _, dropped = self._cache.popitem(last=False)
                self._cache_bytes -= size(dropped)
        return value

    def read_points(self, field, rows):
        """One field of the points at ``rows`` (a slice of step 1 or an array)."""
        records = self._cached("records", rows, lambda: self._call("points", rows=rows), lambda r: r.nbytes)
        return records[field]

    def read_cells(self, rows):
        """The xrb.HistogramCells of the points at ``rows``."""
        return self._cached("cells", rows, lambda: self._call("histogram_cells", rows=rows), _cells_bytes)

    def cell_counts(self):
        """The number of cells of every point, from the records' links."""
        return self._call("cell_counts")

    def close(self):
        with self._lock:
            opened, self._opened = self._opened, []
            self._cache.clear()
            self._cache_bytes = 0
        for f in opened:
            f.close()


def _cells_bytes(cells):
    return cells.start.nbytes + cells.cell.nbytes + cells.cycles.nbytes + cells.shapes.nbytes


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


class _ShapeArray(_Array):
    """One field of the histogram shapes over the points, read with the
    cells of the rows it selects."""

    def __init__(self, store, n, field):
        super().__init__(store, (n,), _xrb.histogram_shape_dtype[field])
        self.field = field

    def _read(self, rows):
        return self.store.read_cells(rows).shapes[self.field]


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
        # cell_start came from the records' links at open; the cells read
        # now must fill exactly those places.
        counts = np.diff(cells.start)
        expected = np.diff(self.start[first:last + 2])
        if counts.shape != expected.shape or not np.array_equal(counts, expected):
            bad = first + int(np.flatnonzero(counts != expected)[0]) if counts.shape == expected.shape else first
            raise FormatError(f"{self.store.path}: data point {bad} holds {counts[bad - first]} histogram cells, "
                              f"but its record's link leaves room for {expected[bad - first]}",
                              filename=self.store.path)
        values = getattr(cells, self.attribute)[wanted - self.start[first]]
        values = np.asarray(values, dtype=self.dtype)
        return values[0] if isinstance(key, (int, np.integer)) else values


def _shapes(store, n):
    """Every point's histogram shape, read in blocks of POINT_CHUNK rows."""
    shapes = np.zeros(n, dtype=_xrb.histogram_shape_dtype)
    for first in range(0, n, POINT_CHUNK):
        last = min(n, first + POINT_CHUNK)
        try:
            cells = store.read_cells(slice(first, last))
        except _xrb.Error as error:
            # The message names the damaged row; the values of every point
            # can still be read.
            error.add_note("open it with histograms=False to read the values of every point: only the rows "
                           "of damaged points then fail, each naming its row")
            raise
        shapes[first:last] = cells.shapes
    return shapes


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
    """The load cases and materials as variables over load_case and material.

    The sets are read one at a time into one column per key; equal values
    share one object, and texts become object arrays, so that a file of a
    million material sets costs a few pointers a value."""
    out = {}
    for dim, sets in (("load_case", f.load_cases), ("material", f.materials)):
        columns = {}
        shared = {}
        count = len(sets)
        for index in range(count):
            for key, value in sets[index].items():
                column = columns.get(key)
                if column is None:
                    column = columns[key] = [None] * count
                # Reals by their bits: -0.0 is not 0.0, and a NaN is one value.
                same = value.hex() if isinstance(value, float) else value
                column[index] = shared.setdefault((type(value), same), value)
        del shared
        for key, values in columns.items():
            if all(isinstance(v, str) for v in values):
                array = np.empty(count, dtype=object)
                array[:] = values
            else:
                array = np.array(values)
            values.clear()
            name = key if key not in taken and key not in out else f"{dim}_{key}"
            out[name] = xr.Variable((dim,), array)
    return out


def _bin_variables(shapes, parameters):
    """The coordinates of the dense form's bin dimensions: the centres of the
    bins, 1-D when every point has the same widths and origin, else over
    (point, range_bin) and (point, mean_bin)."""
    r, m = int(shapes["range_bins"][0]), int(shapes["mean_bins"][0])
    range_attrs = _field_attrs("range", parameters)
    mean_attrs = _field_attrs("mean", parameters)
    range_attrs["long_name"] += " (bin centre)"
    mean_attrs["long_name"] += " (bin centre)"
    same = all(bool((shapes[k] == shapes[k][0]).all()) for k in ("range_width", "mean_min", "mean_width"))
    if same:
        first = shapes[0]
        return {"range_bin": xr.Variable(("range_bin",), (np.arange(r) + 0.5) * first["range_width"], range_attrs),
                "mean_bin": xr.Variable(("mean_bin",), first["mean_min"] + (np.arange(m) + 0.5) * first["mean_width"],
                                        mean_attrs)}
    ranges = (np.arange(r) + 0.5)[None, :] * shapes["range_width"][:, None]
    means = shapes["mean_min"][:, None] + (np.arange(m) + 0.5)[None, :] * shapes["mean_width"][:, None]
    return {"range_centre": xr.Variable(("point", "range_bin"), ranges, range_attrs),
            "mean_centre": xr.Variable(("point", "mean_bin"), means, mean_attrs)}


def _compressed_variables(store, n, parameters, shapes=None):
    """The compressed form: cell_start from the records' links, the cells
    and (unless given) the shapes lazy."""
    start = np.zeros(n + 1, dtype=np.int64)
    if n:
        np.cumsum(store.cell_counts(), out=start[1:])
    out = {}
    for key in _SHAPE_FIELDS:
        data = shapes[key] if shapes is not None else indexing.LazilyIndexedArray(_ShapeArray(store, n, key))
        out[key] = xr.Variable(("point",), data, _field_attrs(key, parameters), _chunked())
    out["cell_start"] = xr.Variable(("point_edge",), start, {"long_name": "First cell of each point, and the end"})
    cell = _CellArray(store, start, "cell", np.uint32)
    cycles = _CellArray(store, start, "cycles", np.float64)
    out["cell"] = xr.Variable(("cells",), indexing.LazilyIndexedArray(cell),
                              {"long_name": "Cell (range_bin * mean_bins + mean_bin)"})
    out["cell_cycles"] = xr.Variable(("cells",), indexing.LazilyIndexedArray(cycles), {"long_name": "Cycles"})
    return out


def _dense_variables(store, n, parameters):
    """The dense form when every point has the same bin counts and the dense
    size is within DENSE_CELLS_MAX; else the compressed form with the
    shapes read."""
    shapes = _shapes(store, n)
    uniform = n > 0 and all(bool((shapes[k] == shapes[k][0]).all()) for k in ("range_bins", "mean_bins"))
    if not uniform or not _xrb.dense_fits(n, int(shapes["range_bins"][0]), int(shapes["mean_bins"][0])):
        return _compressed_variables(store, n, parameters, shapes)
    out = {key: xr.Variable(("point",), shapes[key], _field_attrs(key, parameters))
           for key in ("range_width", "mean_min", "mean_width")}
    cycles = _CyclesArray(store, (n, int(shapes["range_bins"][0]), int(shapes["mean_bins"][0])), np.float64)
    out["cycles"] = xr.Variable(("point", "range_bin", "mean_bin"), indexing.LazilyIndexedArray(cycles),
                                {"long_name": "Cycles"}, _chunked())
    out.update(_bin_variables(shapes, parameters))
    return out


def _chunked():
    return {"preferred_chunks": {"point": POINT_CHUNK}}


def build_dataset(path, file=None, histograms=True, drop_variables=None):
    """The lazy Dataset of the file at ``path`` (read through ``file`` when
    an open xrb.File is given). ``histograms``: True (the compressed form,
    nothing of the histograms read at open), "dense" or False."""
    if histograms not in (True, False, "dense"):
        raise ValueError(f"histograms: True, False or 'dense', not {histograms!r}")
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
    variables, coords = {}, {}
    try:
        for key in DATA_KEYS:
            data = indexing.LazilyIndexedArray(_FieldArray(store, n, key, dtype[key]))
            variables[key] = xr.Variable(("point",), data, _field_attrs(key, parameters), _chunked())
            if key in _COORDS:
                coords[_COORDS[key]] = xr.Variable(("point",), data, _field_attrs(key, parameters), _chunked())
        if histograms == "dense":
            variables.update(_dense_variables(store, n, parameters))
        elif histograms:
            variables.update(_compressed_variables(store, n, parameters))
    except BaseException:
        store.close()
        raise
    for name in ("range_bin", "mean_bin", "range_centre", "mean_centre"):
        if name in variables:
            coords[name] = variables.pop(name)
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
    ``histograms``: True (compressed, read lazily), "dense" (reads the
    shapes at open) or False (left out)."""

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
