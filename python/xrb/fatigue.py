"""Fatigue damage, life and back-calculation from the stored histograms.

An XRB file keeps a rainflow histogram at every location, so damage and life
can be worked out again for another S-N curve, load scale, mean-stress
correction or certainty of survival. The calculation (docs/fatigue.md) runs
in xrblib's fatigue layer; these functions hand it numpy arrays::

    import xrb, xrb.fatigue as fat

    curve = fat.Curve(2000, -0.15, 1e7, -0.05)     # S = 2000 N^-0.15, b2 beyond 1e7
    d = fat.damage("model.xrb", curve)              # one value per point
    L = fat.life("model.xrb", curve, scale=1.2)     # in the file's EquivUnits
    s = fat.scale_for_life("model.xrb", curve, 1e6)
    top = fat.worst("model.xrb", curve, 10)         # row, node, element, group, damage, life

``f`` is a path or an ``xrb.File`` (only its path is used: the functions
open the file themselves, read-only). ``curves`` is one ``Curve`` or a
sequence of them; each names its material (0 by default): a file of
several materials needs one for each material its groups use, as in
``[fat.Curve(2000, -0.15, material=0), fat.Curve(1200, -0.12, material=1)]``.
``correction`` is None (the file's StressDamageModel), a text as
``xrbtool damage --correction`` takes it ("none", "goodman", "gerber",
"interpolate", "swt", "walker:GAMMA", "morrow:SIGMA_F", "fkm:M[,M2]", in
any case), or ``SWT()``, ``Walker(gamma)``, ``Morrow(sigma_f)``,
``FKM(M, M2=None)``. ``miner`` is None or "as-given" (the curve as given),
"elementary", "original" or "haibach": how the curve goes on below its
knee. ``threads`` (None: those of an ``xrb.File`` given as ``f``, else
the library's default) are the threads of the reads and the damage. ``rows`` is None (every point), a range or slice of step 1,
or an array of row numbers (storage order, 0-based). ``groups`` maps a
record's group number to a material index; other groups use material 0.
``design_criterion`` (percent) replaces the file's DesignCriterion.
``equivalent_range(f, m)`` gives each point's damage-equivalent range.

A point with a cycle at a mean stress at or above UTS (Goodman, Gerber) has
failed: damage ``inf``, life 0. Bad input raises ``xrb.Error`` with the
library's message before any point is read.

``damage_many(paths, curves, ...)`` does the same over many files as dask
tasks on the partitions of ``xrb.dask``; ``plot_damage`` and ``plot_cells``
draw the results.
"""

import dataclasses
import math
import os
from typing import Optional, Sequence, Tuple

import numpy as np

from . import _errors, _xrb
from ._fatigue_options import correction_setup

__all__ = [
    "Curve",
    "SWT",
    "Walker",
    "Morrow",
    "FKM",
    "damage",
    "equivalent_range",
    "life",
    "scale_for_life",
    "worst",
    "cell_damage",
    "units",
    "damage_many",
    "plot_damage",
    "plot_cells",
]

@dataclasses.dataclass(frozen=True)
class SWT:
    """Smith-Watson-Topper: S' = 2 sqrt(Smax Sa), Sa = S / 2, Smax = M + Sa;
    Smax <= 0 does no damage."""

    def _code(self):
        return (_xrb.CORRECTION_SWT, 0.0, 0.0)


@dataclasses.dataclass(frozen=True)
class Walker:
    """Walker: S' = 2 Smax**(1 - gamma) Sa**gamma (0 < gamma <= 1); Smax <= 0
    does no damage."""

    gamma: float

    def _code(self):
        return (_xrb.CORRECTION_WALKER, float(self.gamma), 0.0)


@dataclasses.dataclass(frozen=True)
class Morrow:
    """Morrow: S' = S / (1 - M / sigma_f) for M < sigma_f; failure beyond."""

    sigma_f: float

    def _code(self):
        return (_xrb.CORRECTION_MORROW, float(self.sigma_f), 0.0)


@dataclasses.dataclass(frozen=True)
class FKM:
    """The FKM guideline's four-segment Haigh diagram with mean-stress
    sensitivity M (R <= 0) and M2 for 0 < R < 0.5 (None: M / 3)."""

    M: float
    M2: Optional[float] = None

    def _code(self):
        if self.M2 is not None and float(self.M2) <= 0.0:
            raise ValueError(f"FKM M2 {self.M2!r} is not positive (None takes M / 3)")
        return (_xrb.CORRECTION_FKM, float(self.M), 0.0 if self.M2 is None else float(self.M2))


@dataclasses.dataclass(frozen=True)
class Curve:
    """An S-N curve: S = sri1 * N**b1 up to the transition life nc1, slope b2
    beyond it (b2 = 0: no damage below the transition stress; nc1 = inf: one
    slope). ``Curve.from_table([(N, S), ...])`` gives a curve through points,
    interpolated log-log. ``material`` is the material index it belongs to,
    ``mean_stress`` the mean stress it was measured at (for "interpolate")."""

    sri1: float = 0.0
    b1: float = 0.0
    nc1: float = math.inf
    b2: float = 0.0
    material: int = 0
    mean_stress: float = 0.0
    table: Optional[Tuple[Tuple[float, float], ...]] = None

    @classmethod
    def from_basquin(cls, sigma_f, b, material=0, mean_stress=0.0):
        """The textbook form Sa = sigma_f * (2 N)**b (stress amplitude
        against reversals) as a range against cycles: S = 2**(1 + b) *
        sigma_f * N**b, one slope."""
        return cls(2.0 ** (1.0 + float(b)) * float(sigma_f), float(b), material=material, mean_stress=mean_stress)

    @classmethod
    def from_table(cls, points, material=0, mean_stress=0.0):
        return cls(material=material, mean_stress=mean_stress,
                   table=tuple((float(n), float(s)) for n, s in points))

    def _tuple(self):
        return (int(self.material), float(self.mean_stress), float(self.sri1), float(self.b1),
                float(self.nc1), float(self.b2), self.table)


def _threads(f, threads):
    """The threads of the call: those given, else those of an open xrb.File
    (xrb.open(..., threads=N)); -1 for the library's default."""
    if threads is None:
        threads = getattr(f, "threads", None) if not isinstance(f, (str, os.PathLike)) else None
    return -1 if threads is None else int(threads)


def _path(f):
    if isinstance(f, (str, os.PathLike)):
        return os.fspath(f)
    path = getattr(f, "path", None)
    if path is None:
        raise TypeError(f"expected a path or an xrb.File, not {type(f).__name__}")
    return os.fspath(path)


def _curves(curves):
    if isinstance(curves, Curve):
        curves = [curves]
    out = []
    for c in curves:
        if not isinstance(c, Curve):
            raise TypeError(f"expected xrb.fatigue.Curve, not {type(c).__name__}")
        out.append(c._tuple())
    return out


def _setup(curves, correction, groups, design_criterion, miner=None):
    return (_curves(curves), correction_setup(correction, miner),
            0.0 if design_criterion is None else float(design_criterion),
            {int(g): int(m) for g, m in (groups or {}).items()})


def _span(rows):
    """(first, count, pick): the contiguous rows to compute and the indices
    into them that give the rows asked for (None: all of them)."""
    if rows is None:
        return 0, -1, None
    if isinstance(rows, slice):
        if rows.step not in (None, 1):
            raise ValueError("a slice of rows needs step 1")
        start = rows.start or 0
        if rows.stop is None:
            return start, -1, None
        return start, max(rows.stop - start, 0), None
    if isinstance(rows, range) and rows.step == 1:
        return rows.start, max(len(rows), 0), None
    rows = np.asarray(rows, dtype=np.int64).ravel()
    if rows.size == 0:
        return 0, 0, rows
    first = int(rows.min())
    return first, int(rows.max()) - first + 1, rows - first


def _damage_and_life(f, curves, scale, correction, rows, groups, design_criterion, miner=None, threads=None):
    first, count, pick = _span(rows)
    d, L = _xrb._fatigue_damage(_path(f), *_setup(curves, correction, groups, design_criterion, miner),
                                float(scale), first, count, _threads(f, threads))
    if pick is not None:
        d, L = d[pick], L[pick]
    return d, L


def damage(f, curves, scale=1.0, correction=None, rows=None, groups=None, design_criterion=None, miner=None,
           threads=None):
    """The Palmgren-Miner damage of one repetition of each point's histogram."""
    return _damage_and_life(f, curves, scale, correction, rows, groups, design_criterion, miner, threads)[0]


def life(f, curves, scale=1.0, correction=None, rows=None, groups=None, design_criterion=None, miner=None,
         threads=None):
    """NumberEquivUnits / damage: each point's life in the file's EquivUnits."""
    return _damage_and_life(f, curves, scale, correction, rows, groups, design_criterion, miner, threads)[1]


def equivalent_range(f, m, n_ref=1e7, scale=1.0, rows=None):
    """(sum n_i S_i**m / n_ref)**(1/m) over each point's cells, S_i the
    centre of the cell's range bin times ``scale``: the constant range that
    ``n_ref`` cycles of it would need to do the same damage on a curve of
    slope -1/m. 0 for a point without cycles."""
    first, count, pick = _span(rows)
    r = _xrb._fatigue_equivalent_range(_path(f), float(m), float(n_ref), float(scale), first, count)
    return r if pick is None else r[pick]


def scale_for_life(f, curves, target, tolerance=1e-6, correction=None, rows=None, groups=None,
                   design_criterion=None, miner=None, threads=None):
    """The load scale factor at which each point's life is ``target`` (in
    EquivUnits), to relative ``tolerance``; inf for a point without cycles."""
    first, count, pick = _span(rows)
    s = _xrb._fatigue_scale_for_life(_path(f), *_setup(curves, correction, groups, design_criterion, miner),
                                     float(target), float(tolerance), first, count, _threads(f, threads))
    return s if pick is None else s[pick]


WORST_DTYPE = np.dtype([("row", np.int64), ("node", np.int32), ("element", np.int32), ("group", np.int32),
                        ("damage", np.float64), ("life", np.float64)])


def worst(f, curves, n, scale=1.0, correction=None, rows=None, groups=None, design_criterion=None, miner=None,
          threads=None):
    """The ``n`` points of most damage, worst first (ties in row order), as a
    structured array of row, node, element, group, damage and life."""
    first, count, pick = _span(rows)
    d, L = _xrb._fatigue_damage(_path(f), *_setup(curves, correction, groups, design_criterion, miner),
                                float(scale), first, count, _threads(f, threads))
    candidates = np.arange(first, first + d.size, dtype=np.int64)
    if pick is not None:
        d, L, candidates = d[pick], L[pick], candidates[pick]
    order = np.lexsort((candidates, -d))[: max(int(n), 0)]
    out = np.zeros(order.size, dtype=WORST_DTYPE)
    out["row"] = candidates[order]
    out["damage"] = d[order]
    out["life"] = L[order]
    if order.size:
        out["node"], out["element"], out["group"] = _xrb._fatigue_row_values(_path(f), out["row"])
    return out


def cell_damage(f, curves, row, scale=1.0, correction=None, groups=None, design_criterion=None, miner=None):
    """One point's histogram with the damage of each cell: a dict of the
    shape (range_bins, range_width, mean_bins, mean_min, mean_width) and
    the arrays cells (range bin * mean_bins + mean bin), cycles, damage."""
    return _xrb._fatigue_cell_damage(_path(f), *_setup(curves, correction, groups, design_criterion, miner),
                                     float(scale), int(row))


def units(f):
    """(NumberEquivUnits, EquivUnits): what one repetition of a histogram
    stands for."""
    return _xrb._fatigue_units(_path(f))


def _partition_damage(part, curves, scale, correction, groups, design_criterion, miner=None):
    try:
        return damage(part.path, curves, scale, correction, range(part.start, part.stop), groups, design_criterion,
                      miner)
    except _errors.Error as error:
        # Say which file of the many failed, keeping the kind of error.
        path = os.fspath(part.path)
        if path not in error.message:
            error.message = f"{path}: {error.message}"
            error.args = (error.message,) + error.args[1:]
        raise
    except ValueError as error:
        raise ValueError(f"{os.fspath(part.path)}: {error}") from error


def damage_many(paths, curves, scale=1.0, correction=None, groups=None, design_criterion=None,
                rows_per_partition=None, scheduler=None, workers=None, pool=None, miner=None):
    """``damage`` of every point of each file at ``paths``, one dask task per
    partition of ``xrb.dask.partitions(paths, rows_per_partition)`` (a file,
    or ranges of its rows): a list of arrays, one per file, in the order of
    ``paths``. The tasks run on the current dask scheduler (a
    ``distributed.Client`` when one is active) unless ``scheduler`` names
    one: "threads" (the library works without the interpreter lock, so
    threads run in parallel), "processes" (``workers`` processes, or the
    ``pool`` given, e.g. a concurrent.futures.ProcessPoolExecutor kept for
    many calls) or "synchronous"."""
    import importlib

    import dask

    xrb_dask = importlib.import_module(".dask", __package__)
    parts = xrb_dask.partitions(paths, rows_per_partition)
    tasks = [dask.delayed(_partition_damage, pure=False)(part, curves, scale, correction, groups, design_criterion,
                                                         miner)
             for part in parts]
    options = {}
    if scheduler is not None:
        options["scheduler"] = scheduler
    if workers is not None:
        options["num_workers"] = workers
    if pool is not None:
        options["pool"] = pool
    with importlib.import_module("._progress", __package__).dask_progress("damage"):
        results = dask.compute(*tasks, **options)
    out = []
    for part, result in zip(parts, results):
        if part.start == 0:
            out.append([result])
        else:
            out[-1].append(result)
    return [np.concatenate(pieces) for pieces in out]


def plot_damage(f, curves, scale=1.0, correction=None, groups=None, design_criterion=None, ax=None):
    """The damage per point on a log axis against the node number; failed
    points are drawn at the top of the axis in red. Returns the Figure."""
    from . import plot  # chooses a backend without a display

    d = damage(f, curves, scale, correction, None, groups, design_criterion)
    nodes, _, _ = _xrb._fatigue_row_values(_path(f), np.arange(d.size, dtype=np.int64))
    fig, ax = plot._axes(ax)
    finite = np.isfinite(d) & (d > 0)
    ax.scatter(nodes[finite], d[finite], s=4, label="damage")
    failed = np.isinf(d)
    if failed.any():
        top = d[finite].max() * 10 if finite.any() else 1.0
        ax.scatter(nodes[failed], np.full(failed.sum(), top), s=12, color="red", marker="^", label="failed")
        ax.legend()
    ax.set_yscale("log")
    ax.set_xlabel("node number")
    ax.set_ylabel("damage per repetition")
    return fig


def plot_cells(f, curves, row, top=5, scale=1.0, correction=None, groups=None, design_criterion=None, ax=None):
    """The histogram of one point (cycles, range by mean) with the ``top``
    cells that do the most damage outlined and labelled with their share.
    Returns the Figure."""
    from . import plot
    from matplotlib.colors import LogNorm
    from matplotlib.patches import Rectangle

    c = cell_damage(f, curves, row, scale, correction, groups, design_criterion)
    mean_bins, range_bins = int(c["mean_bins"]), int(c["range_bins"])
    counts = np.zeros((range_bins, mean_bins))
    k, j = np.divmod(c["cells"].astype(np.int64), mean_bins)
    counts[k, j] = c["cycles"]
    fig, ax = plot._axes(ax)
    rw, m0, mw = c["range_width"], c["mean_min"], c["mean_width"]
    extent = [m0, m0 + mw * mean_bins, 0.0, rw * range_bins] if mean_bins > 1 else [0.0, 1.0, 0.0, rw * range_bins]
    positive = counts[counts > 0]
    norm = LogNorm(vmin=positive.min(), vmax=positive.max()) if positive.size else None
    image = ax.imshow(np.ma.masked_equal(counts, 0), origin="lower", aspect="auto", extent=extent, norm=norm)
    fig.colorbar(image, ax=ax, label="cycles")
    total = c["damage"].sum()
    width = mw if mean_bins > 1 else 1.0
    left = m0 if mean_bins > 1 else 0.0
    for i in np.argsort(-c["damage"], kind="stable")[: max(int(top), 0)]:
        share = "failed" if np.isinf(c["damage"][i]) else f"{100 * c['damage'][i] / total:.0f}%" if total > 0 else "0%"
        ax.add_patch(Rectangle((left + j[i] * width, k[i] * rw), width, rw, fill=False, edgecolor="red", lw=1.5))
        ax.annotate(share, (left + (j[i] + 0.5) * width, (k[i] + 0.5) * rw), color="red", ha="center",
                    va="center", fontsize=8)
    ax.set_xlabel("mean stress" if mean_bins > 1 else "")
    ax.set_ylabel("stress range")
    ax.set_title(f"row {row}: damage {total:.4g}")
    return fig
