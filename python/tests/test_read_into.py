"""out=: histogram_cells() and points(cells=True) fill arrays the caller
gives, as h5py's read_direct does, equal to what a fresh read gives, on
every selection, both byte orders and any number of threads; arrays of the
wrong type or too small are refused with a message."""

import numpy as np
import pytest

import xrb

N = 40


def room(points, cells):
    """Arrays with room for `points` points and `cells` cells."""
    return (np.zeros(points + 1, np.int64), np.zeros(cells, np.uint32), np.zeros(cells, np.float64),
            np.zeros(points, xrb.histogram_shape_dtype))


def as_bytes(cells):
    return (cells.start.tobytes(), cells.cell.tobytes(), cells.cycles.tobytes(), cells.shapes.tobytes())


SELECTIONS = {
    "every point": None,
    "a slice": slice(3, 11),
    "a slice past the end": slice(38, 100),
    "an empty slice": slice(10, 10),
    "listed rows": [7, 2, 39, 2, 0],
}


@pytest.mark.parametrize("threads", [1, 2, 4, 8])
@pytest.mark.parametrize("name", SELECTIONS)
def test_filled_arrays_equal_a_fresh_read(sample_file, threads, name):
    rows = SELECTIONS[name]
    with xrb.open(sample_file) as f:
        want_points, want = f.points(rows=rows, cells=True)
    with xrb.open(sample_file, threads=threads) as f:
        exact = room(len(want), want.cell.size)
        got = f.histogram_cells(rows=rows, out=exact)
        assert as_bytes(got) == as_bytes(want)
        for array, given in zip((got.start, got.cell, got.cycles, got.shapes), exact):
            assert np.shares_memory(array, given) or array.size == 0
        # Arrays larger than the rows need: views of their first entries.
        large = room(N + 5, 5000)
        points = np.zeros(N + 5, xrb.point_dtype)
        got_points, got = f.points(rows=rows, cells=True, out=(points, large))
        assert as_bytes(got) == as_bytes(want)
        assert got_points.tobytes() == want_points.tobytes()
        assert got_points.base is points or len(got_points) == 0 or np.shares_memory(got_points, points)


def test_one_set_of_arrays_serves_a_loop_over_slices(sample_file):
    buffers = room(10, 2000)
    with xrb.open(sample_file) as f:
        for first in range(0, N, 10):
            want = f.histogram_cells(rows=slice(first, first + 10))
            got = f.histogram_cells(rows=slice(first, first + 10), out=buffers)
            assert as_bytes(got) == as_bytes(want)
            assert np.shares_memory(got.cell, buffers[1])
        # A HistogramCells of an earlier read is a set of arrays too, as
        # large as that read needed.
        whole = f.histogram_cells()
        want = as_bytes(whole)
        again = f.histogram_cells(out=whole)
        assert as_bytes(again) == want and np.shares_memory(again.cycles, whole.cycles)
        with pytest.raises(ValueError, match="out: cell and cycles have room for"):
            f.histogram_cells(out=got)


def replaced(at, array):
    def change(arrays):
        arrays = list(arrays)
        arrays[at] = array(arrays[at])
        return tuple(arrays)
    return change


REFUSALS = {
    "start of float64": (replaced(0, lambda a: a.astype(np.float64)), TypeError,
                         "out: start must be a writeable, contiguous 1-D numpy array of int64, not float64"),
    "cell of int64": (replaced(1, lambda a: a.astype(np.int64)), TypeError,
                      "out: cell must be .* of uint32, not int64"),
    "cycles of float32": (replaced(2, lambda a: a.astype(np.float32)), TypeError,
                          "out: cycles must be .* of float64, not float32"),
    "shapes of another dtype": (replaced(3, lambda a: np.zeros(len(a), np.float64)), TypeError,
                                "out: shapes must be .* of xrb.histogram_shape_dtype"),
    "cycles a list": (replaced(2, lambda a: a.tolist()), TypeError, "out: cycles must be .*, not list"),
    "cell 2-D": (replaced(1, lambda a: a.reshape(1, -1)), ValueError, "out: cell .*; it has shape \\(1, \\d+\\)"),
    "cell read-only": (replaced(1, lambda a: np.frombuffer(a.tobytes(), np.uint32)), ValueError,
                       "out: cell .*, read-only"),
    "cycles not contiguous": (replaced(2, lambda a: np.zeros(2 * len(a))[::2]), ValueError,
                              "out: cycles .*, not contiguous"),
    "start one short": (replaced(0, lambda a: a[:-1]), ValueError,
                        "out: start needs one entry more than shapes \\(41\\), it has 40"),
    "cycles one short": (replaced(2, lambda a: a[:-1]), ValueError, "out: cycles needs as many entries as cell"),
    "cell and cycles one short": (lambda a: (a[0], a[1][:-1], a[2][:-1], a[3]), ValueError,
                                  "out: cell and cycles have room for \\d+ cells, fewer than the rows need "
                                  "\\(row 39 does not fit"),
    "shapes one short": (lambda a: (a[0][:-1], a[1], a[2], a[3][:-1]), ValueError,
                         "out: shapes has room for 39 points, fewer than the rows hold \\(row 39 does not fit\\)"),
    "three arrays": (lambda a: a[:3], TypeError, "out: the cells go as an xrb.HistogramCells or a tuple"),
}


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("name", REFUSALS)
def test_wrong_arrays_are_refused_with_a_message(sample_file, threads, name):
    change, error, message = REFUSALS[name]
    with xrb.open(sample_file, threads=threads) as f:
        total = f.histogram_cells().cell.size
        with pytest.raises(error, match=message):
            f.histogram_cells(out=change(room(N, total)))
        arrays = change(room(N, total))
        points = np.zeros(len(arrays[3]) if len(arrays) == 4 else N, xrb.point_dtype)
        with pytest.raises(error, match=message):
            f.points(cells=True, out=(points, arrays))
        # Nothing of the file is lost: exact arrays are filled afterwards.
        assert as_bytes(f.histogram_cells(out=room(N, total))) == as_bytes(f.histogram_cells())


def test_listed_rows_one_short_are_refused(sample_file):
    with xrb.open(sample_file) as f:
        want = f.histogram_cells(rows=[5, 1])
        with pytest.raises(ValueError, match="out: cell and cycles have room for .* \\(row 1 does not fit"):
            f.histogram_cells(rows=[5, 1], out=room(2, want.cell.size - 1))
        with pytest.raises(ValueError, match="out: shapes has room for 1 points, .* \\(row 1 does not fit\\)"):
            f.histogram_cells(rows=[5, 1], out=room(1, want.cell.size))


def test_points_out_is_refused_where_it_does_not_fit(sample_file):
    with xrb.open(sample_file) as f:
        total = f.histogram_cells().cell.size
        with pytest.raises(ValueError, match="out= goes with cells=True"):
            f.points(out=(np.zeros(N, xrb.point_dtype), room(N, total)))
        with pytest.raises(ValueError, match="out= fills every field of the points; it does not go with fields="):
            f.points(fields=["NodeNumber"], cells=True, out=(np.zeros(N, xrb.point_dtype), room(N, total)))
        with pytest.raises(TypeError, match="out: points must be .* of xrb.point_dtype, not int32"):
            f.points(cells=True, out=(np.zeros(N, np.int32), room(N, total)))
        with pytest.raises(ValueError, match="out: points needs as many entries as shapes \\(40\\), it has 39"):
            f.points(cells=True, out=(np.zeros(N - 1, xrb.point_dtype), room(N, total)))
        with pytest.raises(ValueError, match="out: a pair \\(points, cells\\) for cells=True, not 3 items"):
            f.points(cells=True, out=(1, 2, 3))
