"""Rainflow counting of a stress history into cycles and histograms.

The counting runs in xrblib's fatigue layer (docs/fatigue.md gives the
rules); these functions hand it numpy arrays::

    import xrb.rainflow as rf

    c = rf.cycles([-2, 1, -3, 5, -1, 3, -4, 4, -2])      # range, mean, count, start, end
    h = rf.histogram(series, (32, 10.0, 8, -100.0, 25.0))  # an xrb.Histogram

    counter = rf.Counter()                                 # a series in chunks
    parts = [counter.process(chunk) for chunk in chunks] + [counter.finish()]

``method`` is "astm" (the three-point rule of ASTM E1049-85 with its
starting-point rule: a range that holds the starting point counts 0.5) or
"four-point" (closed cycles, count 1). ``residue`` says what becomes of the
turning points left at the end: "half" (each range 0.5), "discard", "full"
(each range 1) or "repeated" (the residue joined to itself and counted again
by the four-point rule). ``gate`` drops reversals smaller than it. Names are
taken in any case. Bad input raises ``xrb.Error`` with the library's
message.
"""

import numpy as np

from . import _xrb

__all__ = ["CYCLE_DTYPE", "Counter", "cycles", "histogram"]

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
