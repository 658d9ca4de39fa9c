"""Plots of XRB data with matplotlib.

``histogram(hist)`` draws a cycle histogram as a heat map of range by mean
with a logarithmic colour scale; ``field(points, key)`` draws one data key
over all points, as a histogram of its values or as a scatter over the node
numbers. Both return the matplotlib Figure. Axes name their quantity; given
``units`` (an xrb.File, its parameter set or a mapping with "StressUnits"
and "TemperatureUnits"), also the unit: "Stress range [KSI]". Without a display (no DISPLAY
or WAYLAND_DISPLAY) the Agg backend is chosen, unless pyplot was set up
before.
"""

import os
import sys

import matplotlib
import numpy as np

if (
    "matplotlib.pyplot" not in sys.modules
    and "MPLBACKEND" not in os.environ
    and sys.platform.startswith("linux")
    and not os.environ.get("DISPLAY")
    and not os.environ.get("WAYLAND_DISPLAY")
):
    matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.colors import LogNorm  # noqa: E402

from ._xrb import FIELDS, Histogram  # noqa: E402

__all__ = ["histogram", "field", "label"]

from ._quantities import label  # noqa: E402

# The data keys by name (their descriptions and code texts).
_FIELDS = {f["key"]: f for f in FIELDS}


def _axes(ax):
    if ax is None:
        fig, ax = plt.subplots()
        return fig, ax
    return ax.figure, ax


def histogram(hist, ax=None, title=None, cmap="viridis", units=None):
    """Draws a cycle histogram as a heat map: range on the y axis, mean on
    the x axis, cycles as colour on a logarithmic scale. Empty bins stay
    blank.

    ``hist`` is an xrb.Histogram, or a 2-D array of cycles (range bins x
    mean bins, unit bins from 0). ``units``: see the module. Returns the
    Figure.
    """
    if isinstance(hist, Histogram):
        counts = hist.to_numpy()
        range_edges = hist.range_edges
        mean_edges = hist.mean_edges
    else:
        counts = np.asarray(hist, dtype=float)
        if counts.ndim != 2:
            raise ValueError(f"a histogram is 2-D (range bins x mean bins), got {counts.ndim}-D")
        range_edges = np.arange(counts.shape[0] + 1, dtype=float)
        mean_edges = np.arange(counts.shape[1] + 1, dtype=float)
    fig, ax = _axes(ax)
    masked = np.ma.masked_less_equal(counts, 0.0)
    positive = counts[counts > 0]
    norm = None
    if positive.size:
        low, high = positive.min(), positive.max()
        norm = LogNorm(vmin=low, vmax=high if high > low else low * 10.0)
    mesh = ax.pcolormesh(mean_edges, range_edges, masked, norm=norm, cmap=cmap, shading="flat")
    fig.colorbar(mesh, ax=ax, label="Cycles")
    ax.set_xlabel(label("mean", units))
    ax.set_ylabel(label("range", units))
    ax.set_title(title if title is not None else f"{counts.shape[0]} x {counts.shape[1]} bins, "
                 f"{positive.sum():g} cycles")
    return fig


def field(points, key, ax=None, kind="hist", bins=50, title=None, units=None):
    """Draws the data key ``key`` over all points: ``kind="hist"`` a
    histogram of its values, ``kind="scatter"`` the values over the node
    numbers. ``points`` is the structured array of File.points() (or a
    mapping of columns). Returns the Figure.
    """
    values = np.asarray(points[key])
    fig, ax = _axes(ax)
    if kind == "hist":
        if key in _FIELDS and _FIELDS[key]["kind"] == "code":
            codes, counts = np.unique(values, return_counts=True)
            texts = _FIELDS[key]["code_texts"]
            labels = [texts[int(c)] if 0 <= int(c) < len(texts) else str(int(c)) for c in codes]
            ax.bar(range(len(codes)), counts, tick_label=labels)
        else:
            ax.hist(values, bins=bins)
        ax.set_xlabel(label(key, units))
        ax.set_ylabel("Points")
    elif kind == "scatter":
        nodes = np.asarray(points["NodeNumber"])
        ax.scatter(nodes, values, s=4)
        ax.set_xlabel(label("NodeNumber"))
        ax.set_ylabel(label(key, units))
    else:
        raise ValueError(f"kind must be 'hist' or 'scatter', got {kind!r}")
    ax.set_title(title if title is not None else f"{key} over {values.size} points")
    return fig
