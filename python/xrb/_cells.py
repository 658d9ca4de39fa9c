"""The histograms of many data points at once, in compressed sparse rows."""

import numpy as np

__all__ = ["HistogramCells"]


class HistogramCells:
    """The cycle histograms of n data points as arrays (what
    ``File.histogram_cells()`` gives and ``File.append(cells=...)`` takes).

    - ``start``: int64, n + 1 entries; point i's cells are
      ``cell[start[i]:start[i + 1]]`` and ``cycles[start[i]:start[i + 1]]``.
    - ``cell``: uint32, ``range_bin * mean_bins + mean_bin`` of each
      nonzero bin, increasing within a point.
    - ``cycles``: float64, the cycles of each of those bins.
    - ``shapes``: structured array of n entries with the fields
      ``range_bins``, ``mean_bins`` (uint32), ``range_width``, ``mean_min``
      and ``mean_width`` (float64): range bin r spans
      [r * range_width, (r + 1) * range_width), mean bin m spans
      [mean_min + m * mean_width, mean_min + (m + 1) * mean_width).

    ``point_of_cell()``, ``range_bin()`` and ``mean_bin()`` give, per cell,
    the point it belongs to and its bin indices; ``range_value()`` and
    ``mean_value()`` the bin centres. The object pickles as its arrays.
    """

    __slots__ = ("start", "cell", "cycles", "shapes", "_point_of_cell")

    def __init__(self, start, cell, cycles, shapes):
        self.start = np.asarray(start, dtype=np.int64)
        self.cell = np.asarray(cell, dtype=np.uint32)
        self.cycles = np.asarray(cycles, dtype=np.float64)
        self.shapes = np.asarray(shapes)
        self._point_of_cell = None
        n = len(self.shapes)
        if self.start.shape != (n + 1,) or (n + 1 and self.start[0] != 0):
            raise ValueError(f"start needs {n + 1} entries from 0 for {n} shapes, got {self.start.shape[0]}")
        if self.cell.shape != self.cycles.shape or self.cell.shape != (self.start[-1],):
            raise ValueError(f"cell and cycles need start[-1] = {self.start[-1]} entries, got "
                             f"{self.cell.shape[0]} and {self.cycles.shape[0]}")

    def __len__(self):
        return len(self.shapes)

    def __repr__(self):
        return f"<xrb.HistogramCells of {len(self)} points, {self.cell.size} cells>"

    def __getstate__(self):
        return (self.start, self.cell, self.cycles, self.shapes)

    def __setstate__(self, state):
        self.start, self.cell, self.cycles, self.shapes = state
        self._point_of_cell = None

    def __eq__(self, other):
        if not isinstance(other, HistogramCells):
            return NotImplemented
        return (np.array_equal(self.start, other.start) and np.array_equal(self.cell, other.cell)
                and np.array_equal(self.cycles, other.cycles) and np.array_equal(self.shapes, other.shapes))

    def point_of_cell(self):
        """The point (0 to n - 1) of each cell (computed once; do not change
        ``start`` afterwards)."""
        if self._point_of_cell is None or self._point_of_cell.size != self.cell.size:
            self._point_of_cell = np.repeat(np.arange(len(self), dtype=np.int64), np.diff(self.start))
        return self._point_of_cell

    def _per_cell(self, field):
        return self.shapes[field][self.point_of_cell()]

    def range_bin(self):
        """The range bin of each cell."""
        return self.cell // self._per_cell("mean_bins")

    def mean_bin(self):
        """The mean bin of each cell."""
        return self.cell % self._per_cell("mean_bins")

    def range_value(self):
        """The centre of each cell's range bin."""
        return (self.range_bin() + 0.5) * self._per_cell("range_width")

    def mean_value(self):
        """The centre of each cell's mean bin."""
        return self._per_cell("mean_min") + (self.mean_bin() + 0.5) * self._per_cell("mean_width")

    def sum_per_point(self, values):
        """Sums `values` (one per cell) over each point's cells: n sums."""
        return np.add.reduceat(np.append(np.asarray(values, dtype=np.float64), 0.0),
                               self.start[:-1]) * (np.diff(self.start) > 0)
