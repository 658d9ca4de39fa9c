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
the header record at close, "a" reads and appends to an existing file (or
creates one as "x" does, never truncating one that appears meanwhile), "w"
(3) creates or truncates, "x" (4) creates a new file only (an existing file
raises ``FileExists``, whatever holds it).
Closing, also by leaving a ``with`` block with an exception, writes the file
in the modes "r+", "a", "w" and "x".

Descriptions: ``f.header``, ``f.parameters``, ``f.load_cases[i]``,
``f.materials[i]`` and ``f.data`` are mappings of key names to values (int,
float or str by the key's type). An assignment is checked against the key's
rule at once: a key of fixed choices takes an allowed text, its code or its
words in any case (``"MPa"``, ``"mpa"``, ``0`` and ``"0: MPa"`` store
``"0: MPa"``), a limited number must lie within its limits, and anything
else raises ``InvalidValue`` (also a ValueError) naming the key, the value
and what is allowed. A close that writes a file whose description still
breaks a rule (a partial file) warns with a UserWarning that names each
broken rule; ``f.validate()`` lists them beforehand.

Data points: ``f.points()`` gives every point in storage order as a
structured array with one field per data key (``DATA_KEYS``), with the
types the record stores (``point_dtype``): NodeNumber and ElementNumber as
int32, GroupNumber and Stats as int16, the reals as float32, ElementType
and ElementLocation as their int16 codes as stored (``element_type_text(code)``
and ``element_location_text(code)`` give the texts, "" for codes outside the
library's tables). ``f.append(points, histograms)`` stores points in the
modes "a", "w" and "x"; a file being written is read after it is closed.

Failures raise ``xrb.Error`` (``code``, ``message``, ``function``,
``detail``), or its subclasses ``KeyNotFound`` (also a KeyError),
``IndexOutOfRange`` (also an IndexError), ``InvalidValue`` (also a
ValueError) and ``ReadOnlyError``. An error's text is the message for the
user; ``detail`` holds the reporting function and the code. A file that cannot be read raises one of
the OSError classes ``NoSuchFile``, ``NoAccess``, ``IsADirectory``,
``FileExists`` or, when it is damaged or no XRB file, ``FormatError``, each
with ``filename``. Using a closed file raises ValueError.

``xrb.plot`` (imported on first use) draws histograms and data keys with
matplotlib; ``xrb.fatigue`` works out damage and life again from the
histograms, ``xrb.rainflow`` counts a stress history into cycles.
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
from ._version import __version__
from ._errors import (
    Error,
    FileExists,
    FormatError,
    IndexOutOfRange,
    InvalidValue,
    IsADirectory,
    KeyNotFound,
    NoAccess,
    NoSuchFile,
    ReadOnlyError,
    ValidationFailure,
)
from ._xrb import (
    DATA_KEYS,
    DENSE_CELLS_MAX,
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
    Salvaged,
    roll_back,
)

from ._state import State, state

_abc.Mapping.register(DataSet)
_abc.Sequence.register(SetList)
_abc.Iterator.register(PointIterator)

__all__ = [
    "DATA_KEYS",
    "DENSE_CELLS_MAX",
    "FIELDS",
    "DataSet",
    "Error",
    "File",
    "FileExists",
    "FormatError",
    "HistogramCells",
    "Histogram",
    "IndexOutOfRange",
    "InvalidValue",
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
    "Salvaged",
    "State",
    "state",
    "roll_back",
]


def _reopen(path):
    """How a pickled File comes back: opened again for reading."""
    return open(path, "r")


def __getattr__(name):
    # Submodules that import matplotlib, Dask or pandas load on first use.
    if name in ("plot", "dask", "fatigue", "xarray", "mesh", "report", "rainflow"):
        import importlib

        return importlib.import_module("." + name, __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
