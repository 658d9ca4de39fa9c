"""Many XRB files, and large ones, on Dask.

``read_points(paths)`` gives a ``dask.dataframe.DataFrame`` of the data
points of every file, one partition per file or, with
``rows_per_partition``, per range of record rows of a file.
``map_points(paths, func)`` calls ``func(points, cells)`` once per
partition, where ``points`` is the partition's structured array (as
``File.points(rows=...)`` gives it) and ``cells`` its
``xrb.HistogramCells`` (as ``File.histogram_cells(rows=...)``), both from
one read of the rows (``File.points(rows=..., cells=True)``), and gives
the results in partition order (``partitions(paths)`` lists them).

Every task opens its file itself, by path, for reading: the tasks run on
any scheduler, also on ``dask.distributed`` with worker processes, where
the paths must name the same files. Results travel by pickle: numpy
arrays, ``xrb.Histogram`` and ``xrb.HistogramCells`` do.

Dask is imported with this module (``import xrb.dask``), never by
``import xrb``.
"""

import os
from collections import namedtuple

import dask
import dask.dataframe as dd
import numpy as np

from . import _frames
from ._xrb import point_dtype

__all__ = ["Partition", "partitions", "read_points", "map_points"]

Partition = namedtuple("Partition", "path start stop", module="xrb.dask")
Partition.__doc__ = """The record rows [start, stop) of the file at path."""


def _paths(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    return [os.fsdecode(p) for p in paths]


def _count(path):
    from . import open as _open

    with _open(path) as f:
        return f.point_count


def partitions(paths, rows_per_partition=None):
    """The partitions of read_points and map_points: one per file, or per
    ``rows_per_partition`` rows of each file (the last one of a file may be
    shorter; a file without points gives one empty partition). Opens every
    file once to count its points."""
    if rows_per_partition is not None and rows_per_partition < 1:
        raise ValueError(f"rows_per_partition must be at least 1, got {rows_per_partition}")
    out = []
    for path in _paths(paths):
        count = _count(path)
        if rows_per_partition is None or count == 0:
            out.append(Partition(path, 0, count))
            continue
        for start in range(0, count, rows_per_partition):
            out.append(Partition(path, start, min(start + rows_per_partition, count)))
    return out


def _frame(points):
    import pandas as pd

    columns = {}
    for key in points.dtype.names:
        columns[key] = _frames.code_categories(key, points[key]) if key in _frames._CODE_TEXTS else points[key]
    return pd.DataFrame(columns)


def _meta(fields):
    empty = np.zeros(0, dtype=point_dtype)
    names = list(point_dtype.names if fields is None else fields)
    frame = _frame(empty[names])
    # Categories are not known before reading: their texts as object.
    for key in _frames._CODE_TEXTS:
        if key in frame:
            frame[key] = frame[key].astype("category")
    return frame


def _read_partition(part, fields):
    from . import open as _open

    with _open(part.path) as f:
        points = f.points(fields=fields, rows=slice(part.start, part.stop))
    frame = _frame(points)
    frame.index = np.arange(part.start, part.start + len(frame))
    return frame


def read_points(paths, rows_per_partition=None, fields=None):
    """The data points of the files at ``paths`` (one path or several) as a
    dask DataFrame: one column per data key (or per key of ``fields``), the
    types of ``xrb.point_dtype``, ElementType and ElementLocation as
    categories of their texts; each partition's index is the record row in
    its file. One partition per file, or per ``rows_per_partition`` rows."""
    parts = partitions(paths, rows_per_partition)
    fields = None if fields is None else list(fields)
    return dd.from_map(_read_partition, parts, fields=fields, meta=_meta(fields),
                       label="xrb-read-points", enforce_metadata=False)


def _map_partition(part, func, fields):
    from . import open as _open

    with _open(part.path) as f:
        rows = slice(part.start, part.stop)
        points, cells = f.points(fields=fields, rows=rows, cells=True)
    return func(points, cells)


def map_points(paths, func, rows_per_partition=None, fields=None, compute=True):
    """Calls ``func(points, cells)`` on every partition of the files at
    ``paths`` (see ``partitions``): ``points`` the partition's structured
    array, ``cells`` the ``xrb.HistogramCells`` of the same points. With
    ``compute`` (the default) runs the calls on the current Dask scheduler
    (a ``distributed.Client`` when one is active) and returns their results
    as a list in partition order; otherwise returns the list of
    ``dask.delayed`` results."""
    parts = partitions(paths, rows_per_partition)
    fields = None if fields is None else list(fields)
    # Keys of their own per call: the files may have changed since the last.
    tasks = [dask.delayed(_map_partition, pure=False)(part, func, fields) for part in parts]
    if not compute:
        return tasks
    return list(dask.compute(*tasks))
