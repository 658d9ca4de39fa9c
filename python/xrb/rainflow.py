"""Rainflow counting of a stress history into cycles and histograms.

The counting runs in xrblib's fatigue layer (docs/fatigue.md gives the
rules); these functions hand it numpy arrays::

    import xrb.rainflow as rf

    c = rf.cycles([-2, 1, -3, 5, -1, 3, -4, 4, -2])      # range, mean, count, start, end
    h = rf.histogram(series, (32, 10.0, 8, -100.0, 25.0))  # an xrb.Histogram

    counter = rf.Counter()                                 # a series in chunks
    parts = [counter.process(chunk) for chunk in chunks] + [counter.finish()]

    rf.to_file(stresses, "model.xrb", (32, 10.0, 8, -100.0, 25.0), nodes=nodes)

``to_file`` counts the stress history of every location of a model (a
numpy array, h5py dataset, xarray DataArray or Dask array of locations x
samples) and writes one data point per location with its histogram.

``method`` is "astm" (the three-point rule of ASTM E1049-85 with its
starting-point rule: a range that holds the starting point counts 0.5) or
"four-point" (closed cycles, count 1). ``residue`` says what becomes of the
turning points left at the end: "half" (each range 0.5), "discard", "full"
(each range 1) or "repeated" (the residue joined to itself and counted again
by the four-point rule). ``gate`` drops reversals smaller than it. Names are
taken in any case. Bad input raises ``xrb.Error`` with the library's
message.
"""

import os
import secrets

import numpy as np

from . import _xrb
from ._series_blocks import Counting, Source, count_block

__all__ = ["AUTO_RANGE_BINS", "AUTO_MEAN_BINS", "CYCLE_DTYPE", "Counter", "auto_shape", "cycles", "histogram",
           "to_file"]

# The layout of the library's XRBRainflowCycle.
CYCLE_DTYPE = np.dtype([("range", np.float64), ("mean", np.float64), ("count", np.float64),
                        ("start", np.int64), ("end", np.int64)])

_METHODS = {"astm": _xrb.RAINFLOW_ASTM, "four-point": _xrb.RAINFLOW_FOUR_POINT}
_RESIDUES = {"half": _xrb.RESIDUE_HALF, "discard": _xrb.RESIDUE_DISCARD, "full": _xrb.RESIDUE_FULL,
             "repeated": _xrb.RESIDUE_REPEATED}


def _code(table, kind, name):
    key = name.lower() if isinstance(name, str) else name
    if key not in table:
        raise ValueError(f"{kind} {name!r} is none of " + ", ".join(repr(k) for k in table))
    return table[key]


def _cycles(data):
    return np.frombuffer(data, dtype=CYCLE_DTYPE).copy()


class Counter:
    """Counts a series given in chunks: the cycles of every ``process`` and
    of ``finish`` are, in order, those of ``cycles`` on the whole series."""

    def __init__(self, method="astm", residue="half", gate=0.0):
        self._counter = _xrb._RainflowCounter(_code(_METHODS, "method", method),
                                              _code(_RESIDUES, "residue", residue), float(gate))

    def process(self, chunk):
        """The cycles that the next values of the series close."""
        return _cycles(self._counter.process(np.ascontiguousarray(chunk, dtype=np.float64).ravel()))

    def finish(self):
        """The cycles of the last turning point and of the residue."""
        return _cycles(self._counter.finish())


def cycles(series, method="astm", residue="half", gate=0.0):
    """Every cycle of ``series`` as a structured array of range, mean,
    count (1 or 0.5) and the indices start and end of its turning points."""
    counter = Counter(method, residue, gate)
    return np.concatenate([counter.process(series), counter.finish()])


def histogram(series_or_cycles, shape, method="astm", residue="half", clip=False, gate=0.0):
    """An ``xrb.Histogram`` of ``shape`` = (range bins, range width, mean
    bins, mean min, mean width) holding the cycles (a structured array from
    ``cycles``) or those of a series: a cycle of range r and mean m counts in
    range bin floor(r / width) and mean bin floor((m - min) / width) (with
    one mean bin the mean is not binned). A cycle outside is an error naming
    it, unless ``clip`` puts it into the nearest edge bin."""
    data = series_or_cycles
    if not (isinstance(data, np.ndarray) and data.dtype.names and "range" in data.dtype.names):
        data = cycles(data, method, residue, gate)
    packed = np.zeros(data.shape[0], dtype=CYCLE_DTYPE)
    for name in CYCLE_DTYPE.names:
        if name in data.dtype.names:
            packed[name] = data[name]
    range_bins, range_width, mean_bins, mean_min, mean_width = shape
    counts = _xrb._rainflow_histogram(packed.tobytes(), int(range_bins), float(range_width), int(mean_bins),
                                      float(mean_min), float(mean_width), bool(clip))
    return _xrb.Histogram.from_array(counts, float(range_width), float(mean_min), float(mean_width))


# The bins of the shape "auto".
AUTO_RANGE_BINS = 64
AUTO_MEAN_BINS = 16

_INT32 = (-2**31, 2**31 - 1)
_INT16 = (-2**15, 2**15 - 1)


def _nice_width(span, bins):
    """The least of 1, 2, 2.5, 5 times a power of ten that is at least
    span / bins (1 for no span)."""
    if not span > 0.0:
        return 1.0
    raw = span / bins
    power = 10.0 ** np.floor(np.log10(raw))
    for step in (1.0, 2.0, 2.5, 5.0, 10.0):
        if step * power >= raw:
            return float(step * power)
    return float(10.0 * power)


def auto_shape(low, high, range_bins=AUTO_RANGE_BINS, mean_bins=AUTO_MEAN_BINS):
    """The shape "auto" of histories whose samples lie in [low, high]:
    range width the least of 1, 2, 2.5 or 5 times a power of ten that is at
    least (high - low) / range_bins, and as many range bins as reach
    high - low; mean width likewise from (high - low) / mean_bins, the mean
    bins from the multiple of it at or below low up to high. Every cycle of
    such histories then lies inside; a flat history (low == high) gets
    width 1."""
    low, high = float(low), float(high)
    span = high - low
    range_width = _nice_width(span, range_bins)
    mean_width = _nice_width(span, mean_bins)
    mean_min = np.floor(low / mean_width) * mean_width
    if mean_min > low:
        mean_min -= mean_width
    return (int(np.floor(span / range_width)) + 1, range_width,
            int(np.floor((high - mean_min) / mean_width)) + 1, float(mean_min), mean_width)


def _numbers(what, values, count, limits, default=0):
    """`values` as int64, one per location (all `default` for None), each
    within `limits`; ValueError naming the first that is not."""
    if values is None:
        return np.full(count, default, dtype=np.int64)
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"{what} must be 1-D, one number per location, got {array.ndim}-D")
    if array.shape[0] != count:
        raise ValueError(f"the histories hold {count} locations but {what} holds {array.shape[0]} numbers; "
                         "give one per location")
    if array.dtype.kind not in "iu":
        if array.dtype.kind == "f" and np.all(np.isfinite(array)) and np.all(array == np.round(array)):
            array = array.astype(np.int64)
        else:
            raise TypeError(f"{what} must hold whole numbers, got dtype {array.dtype}")
    low, high = limits
    outside = np.flatnonzero((array < low) | (array > high))
    if outside.size:
        i = int(outside[0])
        raise ValueError(f"{what} of location {i}, {int(array[i])}, does not fit the record's field "
                         f"({low}..{high})")
    return array.astype(np.int64)


def _apply_description(f, description):
    """Copies a description into the file being written: from an XRB file
    (a path or an xrb.File, opened for reading), or from a mapping with the
    entries "parameters", "load_cases", "materials" (mappings of key names
    to values) and "user_heading"."""
    if description is None:
        return
    if isinstance(description, (str, bytes, os.PathLike)) or hasattr(description, "load_cases"):
        from . import open as _open

        path = description if isinstance(description, (str, bytes, os.PathLike)) else description.path
        with _open(path, "r") as template:
            description = {
                "parameters": template.parameters.to_dict(),
                "load_cases": [s.to_dict() for s in template.load_cases],
                "materials": [s.to_dict() for s in template.materials],
                "user_heading": template.user_heading,
            }
    unknown = set(description) - {"parameters", "load_cases", "materials", "user_heading"}
    if unknown:
        raise KeyError("description: no entry " + ", ".join(sorted(map(repr, unknown)))
                       + " (parameters, load_cases, materials, user_heading)")
    parameters = dict(description.get("parameters", {}))
    load_cases = list(description.get("load_cases", []))
    materials = list(description.get("materials", []))
    # The totals first: they say how many load-case and material sets there are.
    parameters.setdefault("LoadCaseTotal", max(len(load_cases), 1))
    parameters.setdefault("MaterialTotal", max(len(materials), 1))
    for key in ("LoadCaseTotal", "MaterialTotal"):
        f.parameters[key] = parameters.pop(key)
    for key, value in parameters.items():
        f.parameters[key] = value
    for target, sets in ((f.load_cases, load_cases), (f.materials, materials)):
        for i, values in enumerate(sets):
            for key, value in values.items():
                target[i][key] = value
    if description.get("user_heading") is not None:
        f.user_heading = description["user_heading"]


def _staged_name(path):
    folder, name = os.path.split(os.path.abspath(path))
    return os.path.join(folder, f".{name}.histories-{secrets.token_hex(4)}")


def _sync_folder(path):
    fd = os.open(os.path.dirname(os.path.abspath(path)) or ".", os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)



def to_file(histories, path, shape, *, nodes, elements=None, groups=None, method="astm", residue="half", gate=0.0,
            clip=False, mode="w", threads=None, client=None, description=None, block=None, progress=None):
    """Counts the stress history of every location of a model and writes an
    XRB file with one data point per location holding its histogram;
    returns the number of points written.

    ``histories``: locations x samples, a location's series along the last
    axis: a numpy array, an h5py dataset, an xarray DataArray or a Dask
    array (or anything numpy takes). ``shape``: (range bins, range width,
    mean bins, mean min, mean width) as for ``histogram``, or "auto" for
    ``auto_shape`` of the lowest and highest sample (one more read of the
    histories). ``nodes``, ``elements`` and ``groups``: one number per
    location (elements and groups 0 when not given), or, for a DataArray,
    the names of its coordinates that hold them. ``method``, ``residue``,
    ``gate`` and ``clip`` as for ``histogram``: every stored histogram is
    the one ``histogram(series, shape, method, residue, clip, gate)`` gives
    for that location's series.

    The histories are read in blocks of ``block`` locations (by default
    about 32 MiB of samples); each block is counted and binned in the
    library on ``threads`` threads (as ``xrb.open`` takes them) and stored
    in one batch. With a ``dask.distributed`` ``client`` (or a Dask array
    while a client is active) the blocks are counted on its workers, a few
    at a time, and written here in location order; h5py datasets are then
    read by the workers from the file by its name. Memory stays within a
    few blocks.

    ``mode``: "w" creates or replaces ``path``, "x" creates it only when
    there is none (``xrb.FileExists`` otherwise), "a" appends to the points
    of an existing file (or creates it). The file is written beside
    ``path`` under a temporary name and renamed into place once it is
    complete and synced: a failure or a kill part-way leaves ``path`` as it
    was, or absent. ``description``: the analysis description, from an XRB
    file (a path) or a mapping with "parameters", "load_cases", "materials"
    and "user_heading"; without it a new file gets one load case and one
    material with the schema's defaults.

    Refused before anything is written, with ValueError naming the
    location: a location count that differs from the numbers given, a
    number the record cannot hold, and, for the location where it is met
    (the file is then not written): a sample that is not finite, a cycle
    outside the shape without ``clip``. ``progress``: draw a progress bar
    on stderr (None: when stderr is a terminal)."""
    from . import open as _open
    from ._progress import Progress

    if mode not in ("w", "x", "a"):
        raise ValueError(f"mode {mode!r} is none of 'w', 'x' and 'a'")
    method_code = _code(_METHODS, "method", method)
    residue_code = _code(_RESIDUES, "residue", residue)
    source = Source(histories)
    count = len(source)
    node_numbers = _numbers("nodes", source.coordinate("nodes", nodes), count, _INT32)
    element_numbers = _numbers("elements", source.coordinate("elements", elements), count, _INT32)
    group_numbers = _numbers("groups", source.coordinate("groups", groups), count, _INT16)
    threads = None if threads is None else int(threads)
    threads_setting = -1 if threads is None else threads
    path = os.fspath(path)
    if mode == "x" and os.path.lexists(path):
        raise _exists(path)
    # Through a symbolic link the file it names is replaced, beside itself.
    target = os.path.realpath(path)
    rows = source.block_rows(block)

    def where(row):
        return f"location {row} (node {node_numbers[row]}, element {element_numbers[row]})"

    def refuse(start, failed, problem):
        raise ValueError(f"{where(start + failed)}: {problem}; '{path}' was not written")

    if isinstance(shape, str):
        if shape != "auto":
            raise ValueError(f"shape {shape!r}: give (range bins, range width, mean bins, mean min, mean width) "
                             "or 'auto'")
        low, high = source.range()
        if not (np.isfinite(low) and np.isfinite(high)):
            # Found again block by block, for the message of the location.
            for start, stop in source.blocks(rows):
                result = count_block(source.read(start, stop), Counting((1, 1.0, 1, 0.0, 1.0), method_code,
                                                                        residue_code, gate, True), threads_setting)
                if result[3] >= 0:
                    refuse(start, result[3], result[4])
            raise ValueError(f"the histories' range is {low} to {high}; no location holds a sample that is not "
                             "finite when read again")
        shape = auto_shape(low, high)
    shape = tuple(shape)
    if len(shape) != 5:
        raise ValueError(f"shape needs 5 numbers (range bins, range width, mean bins, mean min, mean width), "
                         f"got {len(shape)}")
    shape = (int(shape[0]), float(shape[1]), int(shape[2]), float(shape[3]), float(shape[4]))
    if shape[0] < 1 or shape[2] < 1 or shape[0] >= 2**32 or shape[2] >= 2**32:
        raise ValueError(f"shape: {shape[0]} range bins and {shape[2]} mean bins; each needs 1 to 2^32 - 1")
    counting = Counting(shape, method_code, residue_code, gate, clip)
    # The settings are checked on an empty block before anything is written.
    count_block(np.zeros((0, 1)), counting, 1)

    if client is None and source.dask:
        try:
            from distributed import default_client

            client = default_client()
        except (ImportError, ValueError):
            client = None

    shapes = np.zeros(0, dtype=_xrb.histogram_shape_dtype)

    def store(f, start, stop, result):
        begin, cell, cycles_, failed, problem = result
        if failed >= 0:
            refuse(start, failed, problem)
        n = stop - start
        if begin.shape[0] != n + 1:
            raise RuntimeError(f"the block of locations {start} to {stop - 1} came back with "
                               f"{begin.shape[0] - 1} histograms")
        nonlocal shapes
        if shapes.shape[0] != n:
            shapes = np.zeros(n, dtype=_xrb.histogram_shape_dtype)
            for name, value in zip(("range_bins", "range_width", "mean_bins", "mean_min", "mean_width"), shape):
                shapes[name] = value
        from ._cells import HistogramCells

        columns = {"NodeNumber": node_numbers[start:stop], "ElementNumber": element_numbers[start:stop],
                   "GroupNumber": group_numbers[start:stop]}
        f.append(columns, cells=HistogramCells(begin, cell, cycles_, shapes))

    staged = _staged_name(target)
    existing = _hold(target, mode)
    try:
        if mode == "a" and existing is not None:
            import shutil

            shutil.copyfile(target, staged)
            f = _open(staged, "a", threads=threads)
        else:
            f = _open(staged, "x", threads=threads)
        with f:
            # A new file, or one that replaces another ("w"), gets the
            # description given or the default one; an appended copy keeps its own.
            if mode != "a" or existing is None or description is not None:
                _apply_description(f, {} if description is None else description)
            with Progress("rainflow", count, enabled=progress) as bar:
                if client is not None:
                    _store_from_workers(client, source, rows, counting, f, store, bar)
                else:
                    _store_here(source, rows, counting, threads_setting, f, store, bar)
        if os.path.exists(target):
            # The new file takes the permissions of the one it replaces.
            os.chmod(staged, os.stat(target).st_mode & 0o7777)
        if mode == "x":
            try:
                os.link(staged, target)
            except FileExistsError:
                raise _exists(path) from None
            os.unlink(staged)
        else:
            os.replace(staged, target)
        _sync_folder(target)
    except BaseException as e:
        _remove(staged)
        if isinstance(e, Exception) and not str(e).endswith("was not written"):
            e.add_note(f"'{path}' was not written: it is as it was before")
        raise
    finally:
        if existing is not None:
            existing.close()
    return count


def _hold(path, mode):
    """The file at `path` opened for reading, so that no writer starts on
    it until it is replaced; None when there is none, or in mode "w" when
    it is no XRB file or a damaged one (replaced as it is). A file that is
    being written elsewhere, or that has a journal, is refused."""
    from . import open as _open
    from ._errors import FormatError

    if not os.path.lexists(path):
        return None
    journal = path + "-journal"
    if os.path.lexists(journal):
        raise ValueError(f"'{path}' has the journal '{journal}' of an interrupted update: roll it back "
                         "(xrb.roll_back) or remove the journal before the file is replaced")
    try:
        return _open(path, "r")
    except FormatError:
        if mode == "a":
            raise
        return None


def _exists(path):
    import errno

    from ._errors import FileExists

    return FileExists(f"cannot create '{path}': the file exists (mode 'x')", errno=errno.EEXIST, filename=path)


def _remove(path):
    for name in (path, path + "-journal"):
        try:
            os.unlink(name)
        except FileNotFoundError:
            pass


def _store_here(source, rows, counting, threads, f, store, bar):
    """Three stages on their own threads, one block each at a time: the
    next blocks are read, the one after the block being stored is counted,
    and the counted blocks are stored here in location order."""
    from concurrent.futures import ThreadPoolExecutor

    blocks = source.blocks(rows)
    # Block i is read into buffer i % len(buffers): the block that used it
    # before was counted and stored before block i is read.
    buffers = [None] * (_AHEAD + 1)
    if source.h5py and blocks:
        buffers = [np.empty((min(rows, len(source)), source.samples)) for _ in buffers]

    def counted(read):
        return count_block(read.result(), counting, threads)

    with ThreadPoolExecutor(1) as reader, ThreadPoolExecutor(1) as counter:

        def tasks():
            for i, (start, stop) in enumerate(blocks):
                read = reader.submit(source.read, start, stop, buffers[i % len(buffers)])
                yield start, stop, counter.submit(counted, read)

        _store_in_order(tasks(), _AHEAD, f, store, bar)


# Blocks counted ahead of the one being stored.
_AHEAD = 2


def _store_in_order(tasks, ahead, f, store, bar):
    """Stores the results of `tasks` ((start, stop, future) of each block, in
    location order) in that order, with at most `ahead` blocks under way
    beyond the one being stored; what is still under way at a failure is
    cancelled."""
    from collections import deque

    flight = deque()

    def store_next():
        start, stop, future = flight.popleft()
        store(f, start, stop, future.result())
        bar.advance(stop - start)

    try:
        for task in tasks:
            flight.append(task)
            if len(flight) > ahead:
                store_next()
        while flight:
            store_next()
    finally:
        for _, _, future in flight:
            future.cancel()


def _store_from_workers(client, source, rows, counting, f, store, bar):
    """Keeps a few blocks per worker in flight and stores their results in
    location order as they come."""
    workers = max(len(client.scheduler_info().get("workers", {})), 1)
    window = 2 * workers + 1
    _store_in_order(source.worker_tasks(client, rows, counting), window - 1, f, store, bar)
