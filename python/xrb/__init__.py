"""Reading and writing XRB fatigue analysis files.

An XRB file holds a header record, one data point per node/element location
(a record of values and a cycle histogram) and an analysis description made
of keyed data sets. This package reads and writes them through xrblib::

    import xrb

    with xrb.open("model.xrb") as f:
        print(f.parameters["CalculationType"], f.point_count)
        points = f.points()                  # numpy structured array
        hist = f.point(101, 7)["histogram"]  # xrb.Histogram
        cycles = np.asarray(hist)            # range bins x mean bins

Open modes: "r" (1) reads, "r+" (2) reads and rewrites the description and
the header record at close, "w" (3) creates or truncates, "x" (4) creates a
new file only. Closing, also by leaving a ``with`` block with an exception,
writes the file in the modes "r+", "w" and "x".

Descriptions: ``f.header``, ``f.parameters``, ``f.load_cases[i]``,
``f.materials[i]`` and ``f.data`` are mappings of key names to values (int,
float or str by the key's type); assigning converts through korlib.

Data points: ``f.points()`` gives every point in storage order as a
structured array with one field per data key (``DATA_KEYS``): the integer
keys as int32, the reals as float64 (the file stores float32; the float64
values are those float32 values exactly), ElementType and ElementLocation
as their integer codes (``element_type_text(code)`` and
``element_location_text(code)`` give the texts). Codes outside the
library's tables read back as 0. ``f.append(points, histograms)`` stores
points in the modes "w" and "x".

Failures raise ``xrb.Error`` (``code``, ``message``, ``function``), or its
subclasses ``KeyNotFound`` (also a KeyError) and ``IndexOutOfRange`` (also
an IndexError). Using a closed file raises ValueError.

``xrb.plot`` (imported on first use) draws histograms and data keys with
matplotlib.
"""

import collections.abc as _abc
import sys as _sys

try:
    import numpy as _numpy  # noqa: F401  (the extension needs it)
except ImportError as _missing:
    raise ImportError(
        f"xrb needs numpy, which the interpreter {_sys.executable} cannot import "
        f"(on Debian: apt-get install python3-numpy): {_missing}"
    ) from _missing

from ._cells import HistogramCells
from ._errors import (
    Error,
    FileExists,
    IndexOutOfRange,
    IsADirectory,
    KeyNotFound,
    NoAccess,
    NoSuchFile,
    ReadOnlyError,
    ValidationFailure,
)
from ._xrb import (
    DATA_KEYS,
    FIELDS,
    MODE_CREATE,
    MODE_NEW,
    MODE_READ,
    MODE_UPDATE,
    DataSet,
    File,
    Histogram,
    PointIterator,
    SetList,
    element_location_text,
    element_type_text,
    error_codes,
    histogram_shape_dtype,
    leading_code,
    library_version,
    open,
    point_dtype,
    recover,
    roll_back,
)

from . import _frames

File.to_pandas = _frames.to_pandas
File.description_frame = _frames.description_frame
File.to_xarray = _frames.to_xarray
del _frames

_abc.Mapping.register(DataSet)
_abc.Sequence.register(SetList)
_abc.Iterator.register(PointIterator)

__all__ = [
    "DATA_KEYS",
    "FIELDS",
    "DataSet",
    "Error",
    "File",
    "FileExists",
    "HistogramCells",
    "Histogram",
    "IndexOutOfRange",
    "IsADirectory",
    "KeyNotFound",
    "MODE_CREATE",
    "MODE_NEW",
    "MODE_READ",
    "MODE_UPDATE",
    "NoAccess",
    "NoSuchFile",
    "ReadOnlyError",
    "SetList",
    "ValidationFailure",
    "element_location_text",
    "element_type_text",
    "error_codes",
    "histogram_shape_dtype",
    "leading_code",
    "library_version",
    "open",
    "point_dtype",
    "recover",
    "roll_back",
]


def _reopen(path):
    """How a pickled File comes back: opened again for reading."""
    return open(path, "r")


def __getattr__(name):
    # Submodules that import matplotlib, Dask or pandas load on first use.
    if name in ("plot", "dask", "fatigue"):
        import importlib

        return importlib.import_module("." + name, __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
