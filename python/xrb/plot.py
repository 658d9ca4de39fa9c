"""Plots of XRB data with matplotlib.

``histogram(hist)`` draws a cycle histogram as a heat map of range by mean
with a logarithmic colour scale; ``field(points, key)`` draws one data key
over all points, as a histogram of its values or as a scatter over the node
numbers. Both return the matplotlib Figure. Axes name their quantity; given
``units`` (an xrb.File, its parameter set or a mapping with "StressUnits"
and "TemperatureUnits"), also the unit: "Stress range [KSI]". Without a display (no DISPLAY
or WAYLAND_DISPLAY) the Agg backend is chosen, unless pyplot was set up
before.

Text from a file (units, names, headings) is shown as it is: it is never
read as mathtext ("MPa$^{2}$" stays those 9 characters). A heat map costs
what the histogram's cells cost, whatever its shape: it draws the bins that
hold cycles, and a shape of more than PICTURE_BINS bins on an axis has
neighbouring bins merged into one cell of the picture (the title says so).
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

__all__ = ["histogram", "field", "label", "PICTURE_BINS"]

from ._quantities import label  # noqa: E402

# The data keys by name (their descriptions and code texts).
_FIELDS = {f["key"]: f for f in FIELDS}

# The most cells a heat map draws along each axis; and above how many cells
# in all the picture is drawn as an image rather than as vectors.
PICTURE_BINS = 128
_VECTOR_CELLS = 4096

# Text taken as it is: no mathtext.
LITERAL = {"parse_math": False}


def heat_map(ax, range_bin, mean_bin, cycles, shape, cmap="viridis", bars=False):
    """Draws the cells (range_bin[i], mean_bin[i]) holding cycles[i] of a
    histogram of ``shape`` (range_bins, range_width, mean_bins, mean_min,
    mean_width) into ``ax``: range on the y axis, mean on the x axis,
    cycles as colour on a logarithmic scale; with ``bars`` (for one mean
    bin), as bars over the range. The axes span the whole shape; only the bins that hold cycles
    are laid out, merged by ``step`` bins per picture cell where they span
    more than PICTURE_BINS. Returns (the mesh or bars, (range step, mean
    step))."""
    range_bins, range_width, mean_bins, mean_min, mean_width = shape
    range_bin = np.asarray(range_bin, dtype=np.int64)
    mean_bin = np.asarray(mean_bin, dtype=np.int64)
    cycles = np.asarray(cycles, dtype=np.float64)
    keep = cycles > 0
    range_bin, mean_bin, cycles = range_bin[keep], mean_bin[keep], cycles[keep]
    if cycles.size:
        r0, r1, m0, m1 = int(range_bin.min()), int(range_bin.max()), int(mean_bin.min()), int(mean_bin.max())
    else:
        r0 = r1 = m0 = m1 = 0
    range_step = -(-(r1 - r0 + 1) // PICTURE_BINS)
    mean_step = -(-(m1 - m0 + 1) // PICTURE_BINS)
    rows = -(-(r1 - r0 + 1) // range_step)
    cols = -(-(m1 - m0 + 1) // mean_step)
    grid = np.zeros((rows, cols))
    np.add.at(grid, ((range_bin - r0) // range_step, (mean_bin - m0) // mean_step), cycles)
    range_edges = np.minimum(r0 + np.arange(rows + 1) * range_step, r1 + 1) * range_width
    mean_edges = mean_min + np.minimum(m0 + np.arange(cols + 1) * mean_step, m1 + 1) * mean_width
    if bars:
        ax.set_xlim(0.0, range_bins * range_width)
        used = grid[:, 0] > 0
        drawn = ax.bar(range_edges[:-1][used], grid[used, 0], width=np.diff(range_edges)[used], align="edge",
                       color="#3465a4")
        ax.set_yscale("log")
        return drawn, (range_step, mean_step)
    ax.set_ylim(0.0, range_bins * range_width)
    ax.set_xlim(mean_min, mean_min + mean_bins * mean_width)
    norm = None
    if cycles.size:
        low, high = grid[grid > 0].min(), grid.max()
        norm = LogNorm(vmin=low, vmax=high if high > low else low * 10.0)
    mesh = ax.pcolormesh(mean_edges, range_edges, np.ma.masked_less_equal(grid, 0.0), norm=norm, cmap=cmap,
                         shading="flat", rasterized=grid.size > _VECTOR_CELLS)
    return mesh, (range_step, mean_step)


def merged_text(steps):
    """" (bins merged by R x M)" for a heat map whose picture cells merge
    bins, else ""."""
    return f" (bins merged by {steps[0]} x {steps[1]})" if steps != (1, 1) else ""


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
        used = hist.nonzero()
        range_bin = np.array([u[0] for u in used], dtype=np.int64)
        mean_bin = np.array([u[1] for u in used], dtype=np.int64)
        cycles = np.array([u[2] for u in used], dtype=np.float64)
        shape = (hist.range_bins, hist.range_width, hist.mean_bins, hist.mean_min, hist.mean_width)
    else:
        counts = np.asarray(hist, dtype=float)
        if counts.ndim != 2:
            raise ValueError(f"a histogram is 2-D (range bins x mean bins), got {counts.ndim}-D")
        range_bin, mean_bin = np.nonzero(counts > 0)
        cycles = counts[range_bin, mean_bin]
        shape = (counts.shape[0], 1.0, counts.shape[1], 0.0, 1.0)
    fig, ax = _axes(ax)
    mesh, steps = heat_map(ax, range_bin, mean_bin, cycles, shape, cmap)
    fig.colorbar(mesh, ax=ax, label="Cycles")
    ax.set_xlabel(label("mean", units), **LITERAL)
    ax.set_ylabel(label("range", units), **LITERAL)
    ax.set_title(title if title is not None else f"{shape[0]} x {shape[2]} bins, {cycles.sum():g} cycles"
                 f"{merged_text(steps)}", **LITERAL)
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
        ax.set_xlabel(label(key, units), **LITERAL)
        ax.set_ylabel("Points")
    elif kind == "scatter":
        nodes = np.asarray(points["NodeNumber"])
        ax.scatter(nodes, values, s=4)
        ax.set_xlabel(label("NodeNumber"), **LITERAL)
        ax.set_ylabel(label(key, units), **LITERAL)
    else:
        raise ValueError(f"kind must be 'hist' or 'scatter', got {kind!r}")
    ax.set_title(title if title is not None else f"{key} over {values.size} points", **LITERAL)
    return fig
