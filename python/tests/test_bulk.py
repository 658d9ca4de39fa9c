"""The bulk path: points() with its selections, rows_of, histogram_cells,
histogram_array, append(cells=...), mode "a" and pickling, checked against
files the library wrote and read back through its C interface (xrb_probe)."""

import pickle

import numpy as np
import pytest

import xrb
from conftest import CODE_KEYS, INT_KEYS, REAL_KEYS, as_float32, as_int16, sample_histograms, sample_points, write_file

N = 40


@pytest.fixture
def written(path, probe):
    """A file of N points the library wrote, and what it stored."""
    return path, probe("write", path, N)


def _cells_of(dump, i):
    bins, used = dump.hists[i]
    cells = sorted((r * bins[2] + m, c) for (r, m), c in used.items())
    return bins, [c for c, _ in cells], [v for _, v in cells]


class TestPoints:
    def test_values_as_the_library_stored_them(self, written):
        path, stored = written
        with xrb.open(path) as f:
            got = f.points()
        assert got.dtype == xrb.point_dtype and len(got) == N
        for i, want in enumerate(stored.points):
            for key in INT_KEYS:
                assert got[key][i] == as_int16(want[key]) if key in ("GroupNumber", "Stats") else want[key], (i, key)
            for key in REAL_KEYS:
                assert got[key][i] == np.float32(want[key]), (i, key)
            for key in CODE_KEYS:
                # The raw code, also for "2: Beyond the table" and "7: Beyond".
                assert got[key][i] == xrb.leading_code(want[key]), (i, key)
        # Group 70000 and Stats 40000 as the record holds them.
        assert (got["GroupNumber"][5], got["Stats"][6]) == (4464, -25536)

    @pytest.mark.parametrize("rows", [slice(3, 11), slice(0, 1), slice(35, None), slice(-4, None), slice(None, -38),
                                      slice(38, 100), slice(10, 10), slice(50, 60)])
    def test_row_slices(self, written, rows):
        path, _ = written
        with xrb.open(path) as f:
            whole = f.points()
            assert f.points(rows=rows).tobytes() == whole[rows].tobytes()

    def test_listed_rows_keep_their_order(self, written):
        path, _ = written
        with xrb.open(path) as f:
            whole = f.points()
            rows = [7, 2, 39, 2, 0]
            assert f.points(rows=rows).tobytes() == whole[rows].tobytes()
            with pytest.raises(IndexError, match="row 40 \\(item 1\\) is past the last point"):
                f.points(rows=[1, 40])
            with pytest.raises(IndexError, match="row -1 \\(item 0\\) is negative"):
                f.points(rows=[-1])
            with pytest.raises(ValueError, match="step"):
                f.points(rows=slice(0, 10, 2))

    @pytest.mark.parametrize("rows", [None, slice(3, 11), slice(0, 1), slice(35, None), slice(-4, None),
                                      slice(38, 100), slice(10, 10), slice(50, 60), [7, 2, 39, 2, 0]])
    def test_skipping_the_histograms_gives_the_same_points(self, written, rows):
        path, _ = written
        with xrb.open(path) as f:
            checked = f.points(rows=rows)
        with xrb.open(path) as f:  # a fresh object, its rows not yet walked
            skipped = f.points(rows=rows, histograms="skip")
            assert skipped.dtype == xrb.point_dtype
            assert skipped.tobytes() == checked.tobytes()
            assert f.points(rows=rows, histograms="skip").tobytes() == checked.tobytes()

    def test_skipping_the_histograms_with_fields_and_pairs(self, written):
        path, _ = written
        with xrb.open(path) as f:
            whole = f.points()
            some = f.points(fields=["MaxStress", "NodeNumber"], rows=slice(4, 9), histograms="skip")
            assert some.tobytes() == f.points(fields=["MaxStress", "NodeNumber"], rows=slice(4, 9)).tobytes()
            nodes, elements = whole["NodeNumber"][[6, 1]], whole["ElementNumber"][[6, 1]]
            pairs = f.points(nodes=nodes, elements=elements, histograms="skip")
            assert pairs.tobytes() == f.points(nodes=nodes, elements=elements).tobytes()
            with pytest.raises(IndexError, match="row 40 \\(item 1\\) is past the last point"):
                f.points(rows=[1, 40], histograms="skip")
            with pytest.raises(ValueError, match="histograms: 'check' or 'skip', not 'none'"):
                f.points(histograms="none")

    def test_fields(self, written):
        path, _ = written
        with xrb.open(path) as f:
            whole = f.points()
            some = f.points(fields=["MaxStress", "NodeNumber"], rows=slice(4, 9))
        assert some.dtype.names == ("MaxStress", "NodeNumber")
        assert some.dtype.itemsize == 8
        assert some["MaxStress"].tolist() == whole["MaxStress"][4:9].tolist()
        assert some["NodeNumber"].tolist() == whole["NodeNumber"][4:9].tolist()

    def test_nodes_and_elements(self, written):
        path, stored = written
        # The probe gives every second point the node of the one before.
        nodes = [p["NodeNumber"] for p in stored.points]
        elements = [p["ElementNumber"] for p in stored.points]
        with xrb.open(path) as f:
            whole = f.points()
            pick = [9, 0, 21]
            got = f.points(nodes=[nodes[i] for i in pick], elements=[elements[i] for i in pick])
            assert got.tobytes() == whole[pick].tobytes()
            with pytest.raises(xrb.KeyNotFound) as caught:
                f.points(nodes=[nodes[0], 5], elements=[elements[0], 5])
            assert caught.value.message == "no data point has node 5 and element 5 (pair 1)"
            with pytest.raises(ValueError, match="together"):
                f.points(nodes=[1])

    def test_rows_of_gives_the_first_point_or_minus_one(self, path):
        write_file(path, {"NodeNumber": [1, 2, 1, 3], "ElementNumber": [9, 9, 9, 8]})
        with xrb.open(path) as f:
            rows = f.rows_of([1, 3, 2, 4, 1], [9, 8, 9, 9, 8])
            assert rows.dtype == np.int64
            assert rows.tolist() == [0, 3, 1, -1, -1]
            with pytest.raises(ValueError, match="nodes holds 2 items, elements 1"):
                f.rows_of([1, 2], [9])


class TestHistogramCells:
    def test_cells_as_the_library_stored_them(self, written):
        path, stored = written
        with xrb.open(path) as f:
            cells = f.histogram_cells()
        assert len(cells) == N and cells.start[0] == 0 and cells.start.dtype == np.int64
        assert cells.shapes.dtype == xrb.histogram_shape_dtype
        for i in range(N):
            bins, cell, cycles = _cells_of(stored, i)
            s = cells.shapes[i]
            assert (s["range_bins"], s["range_width"], s["mean_bins"], s["mean_min"], s["mean_width"]) == bins
            span = slice(cells.start[i], cells.start[i + 1])
            assert cells.cell[span].tolist() == cell
            assert cells.cycles[span].tolist() == cycles
        # Bin indices and centres derive in numpy.
        point = cells.point_of_cell()
        for k in range(cells.cell.size):
            bins, used = stored.hists[point[k]]
            r, m = int(cells.range_bin()[k]), int(cells.mean_bin()[k])
            assert used[(r, m)] == cells.cycles[k]
            assert cells.range_value()[k] == (r + 0.5) * bins[1]
            assert cells.mean_value()[k] == bins[3] + (m + 0.5) * bins[4]
        totals = cells.sum_per_point(cells.cycles)
        assert totals.tolist() == pytest.approx([sum(stored.hists[i][1].values()) for i in range(N)])

    def test_selected_rows(self, written):
        path, _ = written
        with xrb.open(path) as f:
            whole = f.histogram_cells()
            part = f.histogram_cells(rows=slice(5, 9))
            listed = f.histogram_cells(rows=[8, 5])
        for got, rows in ((part, [5, 6, 7, 8]), (listed, [8, 5])):
            assert got.shapes.tolist() == whole.shapes[rows].tolist()
            for j, i in enumerate(rows):
                a, b = slice(got.start[j], got.start[j + 1]), slice(whole.start[i], whole.start[i + 1])
                assert got.cell[a].tolist() == whole.cell[b].tolist()
                assert got.cycles[a].tolist() == whole.cycles[b].tolist()

    def test_dense_array_of_one_shape(self, path, probe):
        hists = np.random.default_rng(4).random((12, 4, 3))
        hists[hists < 0.5] = 0.0
        write_file(path, sample_points(12), hists)
        with xrb.open(path) as f:
            dense = f.histogram_array()
            assert dense.shape == (12, 4, 3) and dense.dtype == np.float64
            assert f.histogram_array(rows=[3, 1]).tolist() == dense[[3, 1]].tolist()
        dump = probe("dump", path)
        for i in range(12):
            want = np.zeros((4, 3))
            for (r, m), c in dump.hists[i][1].items():
                want[r, m] = c
            assert dense[i].tolist() == want.tolist()
        assert dense.tolist() == hists.tolist()

    @pytest.mark.parametrize("other, words", [
        ((3, 10.0, 3, -5.0, 2.0), "row 1 has 3 x 3 bins (range width 10.0, mean from -5.0 by 2.0)"),
        ((3, 12.5, 2, -5.0, 2.0), "row 1 has 3 x 2 bins (range width 12.5, mean from -5.0 by 2.0)"),
        ((3, 10.0, 2, -4.0, 2.0), "row 1 has 3 x 2 bins (range width 10.0, mean from -4.0 by 2.0)"),
        ((3, 10.0, 2, -5.0, 2.5), "row 1 has 3 x 2 bins (range width 10.0, mean from -5.0 by 2.5)"),
    ])
    def test_dense_array_needs_every_bin_alike(self, path, other, words):
        same = xrb.Histogram(3, 10.0, 2, -5.0, 2.0)
        write_file(path, {"NodeNumber": [1, 2, 3]}, [same, xrb.Histogram(*other), same])
        with xrb.open(path) as f:
            assert f.histogram_array(rows=[0, 2]).shape == (2, 3, 2)
            with pytest.raises(ValueError) as caught:
                f.histogram_array()
        assert words in str(caught.value)
        assert "row 0 has 3 x 2 bins (range width 10.0, mean from -5.0 by 2.0)" in str(caught.value)

    def test_dense_array_refuses_mixed_shapes(self, written):
        path, _ = written
        with xrb.open(path) as f:
            with pytest.raises(ValueError) as caught:
                f.histogram_array(rows=slice(0, 2))
            assert f.histogram_array(rows=[0, 12]).shape == (2, 1, 1)
        assert str(caught.value) == (
            "histogram_array needs one shape for every point: row 0 has 1 x 1 bins (range width 10.0, mean from "
            "-50.0 by 25.0), row 1 has 2 x 2 bins (range width 10.0, mean from -50.0 by 25.0); use "
            "histogram_cells() for mixed shapes")


class TestAppendCells:
    def test_cells_round_trip_through_the_library(self, written, tmp_path, probe):
        path, stored = written
        copy = tmp_path / "copy.xrb"
        with xrb.open(path) as f:
            points, cells = f.points(), f.histogram_cells()
        with xrb.open(copy, "w") as g:
            g.parameters["LoadCaseTotal"] = 1
            g.parameters["MaterialTotal"] = 1
            assert g.append(points, cells=cells) == N
        # The bulk store writes the bytes the library's single stores wrote.
        original, copied = path.read_bytes(), copy.read_bytes()
        end = int.from_bytes(original[240:248], "little")
        assert int.from_bytes(copied[240:248], "little") == end
        assert copied[512:end] == original[512:end]
        again = probe("dump", copy)
        assert again.points == probe("dump", path).points and again.hists == stored.hists
        with xrb.open(copy) as g:
            assert g.points().tobytes() == points.tobytes()

    def _cells(self):
        shapes = np.zeros(2, dtype=xrb.histogram_shape_dtype)
        shapes["range_bins"], shapes["mean_bins"] = [2, 3], [2, 1]
        shapes["range_width"], shapes["mean_width"] = 1.0, 1.0
        return dict(start=[0, 2, 3], cell=[1, 3, 2], cycles=[1.0, 2.0, 0.5], shapes=shapes)

    def _with(self, **change):
        parts = self._cells()
        parts.update(change)
        if "range_bins" in change:
            parts["shapes"]["range_bins"] = parts.pop("range_bins")
        if "range_width" in change:
            parts["shapes"]["range_width"] = parts.pop("range_width")
        return xrb.HistogramCells.__new__(xrb.HistogramCells), parts

    @pytest.mark.parametrize("change, words", [
        ({"cell": [3, 1, 2]}, "histogram of point 0: cells must increase, got 3 then 1"),
        ({"cell": [1, 1, 2]}, "histogram of point 0: cells must increase, got 1 then 1"),
        ({"cell": [1, 4, 2]}, "histogram of point 0: cell 4 lies outside its 2 x 2 bins"),
        ({"cell": [1, 3, 3]}, "histogram of point 1: cell 3 lies outside its 3 x 1 bins"),
        ({"cycles": [1.0, 0.0, 0.5]}, "histogram of point 0: cell 3 holds 0.0 cycles (finite and nonzero needed)"),
        ({"cycles": [1.0, 2.0, np.nan]}, "histogram of point 1: cell 2 holds nan cycles"),
        ({"start": [0, 4, 3]}, "histogram of point 1: start decreases (4 then 3)"),
        ({"start": [0, 2, 4]}, "cells: start must run from 0 to the number of cells (3), got 0 to 4"),
        ({"start": [0, 3]}, "cells hold 2 shapes and 2 starts for 2 points (need 2 and 3)"),
        ({"range_bins": [0, 3]}, "histogram of point 0: a histogram needs 1 to 2147483647 range bins"),
        ({"range_width": [1.0, -1.0]}, "histogram of point 1: bin widths must be finite and positive"),
    ])
    def test_bad_cells_store_nothing(self, path, change, words):
        cells, parts = self._with(**change)
        for name, value in parts.items():
            object.__setattr__(cells, name, np.asarray(value))
        with xrb.open(path, "w") as f:
            f.append({"NodeNumber": [1]})
            with pytest.raises(ValueError) as caught:
                f.append({"NodeNumber": [2, 3]}, cells=cells)
            assert f.point_count == 1
        assert str(caught.value).startswith(words), str(caught.value)
        with xrb.open(path) as f:
            assert f.points()["NodeNumber"].tolist() == [1]

    def test_histograms_or_cells_not_both(self, path):
        with xrb.open(path, "w") as f:
            with pytest.raises(ValueError, match="not both"):
                f.append({"NodeNumber": [1, 2]}, [np.ones((1, 1))] * 2, cells=xrb.HistogramCells(**self._cells()))


class TestAppendMode:
    def test_appends_to_a_file_the_library_wrote(self, written, probe):
        path, stored = written
        before = probe("dump", path)
        more = sample_points(5, seed=9)
        hists = sample_histograms(5, seed=9)
        with xrb.open(path, "a") as f:
            assert repr(f) == f"<xrb.File '{path}' mode 'a'>"
            assert f.point_count == N
            f.append(more, hists)
            assert f.point_count == N + 5
            f.parameters["JobString2"] = "appended"
            # What was stored reads back while the file is open.
            assert f.points(rows=slice(N, None))["NodeNumber"].tolist() == more["NodeNumber"].tolist()
        dump = probe("dump", path)
        assert dump.end == N + 5 and dump.keys[("header", None, "NumberOfNodes")] == N + 5
        assert dump.keys[("parameters", None, "JobString2")] == "appended"
        assert dump.keys[("parameters", None, "JobString1")] == stored.keys[("parameters", None, "JobString1")]
        assert dump.points[:N] == before.points and dump.hists[:N] == before.hists == stored.hists
        for i in range(5):
            assert dump.points[N + i]["NodeNumber"] == more["NodeNumber"][i]
            assert dump.points[N + i]["MaxStress"] == as_float32(more["MaxStress"][i])
            assert {rm: c for rm, c in dump.hists[N + i][1].items()} == {
                (r, m): hists[i][r, m] for r, m in zip(*np.nonzero(hists[i]))}

    def test_creates_a_missing_file(self, path, probe):
        with xrb.open(path, "a") as f:
            f.parameters["LoadCaseTotal"] = 1
            f.parameters["MaterialTotal"] = 1
            f.append({"NodeNumber": [4, 5]})
            assert f.point_count == 2
        assert [p["NodeNumber"] for p in probe("dump", path).points] == [4, 5]


class TestPickling:
    def test_file_pickles_as_its_path_for_reading(self, written):
        path, _ = written
        # A file open for writing is not opened again for reading until its
        # writer has closed it.
        with xrb.open(path, "r+") as f:
            state = pickle.dumps(f)
            points = f.points().tobytes()
        again = pickle.loads(state)
        with again:
            assert again.mode == xrb.MODE_READ and again.path == str(path)
            assert again.points().tobytes() == points

    def test_histogram_pickles_as_its_arrays(self):
        h = xrb.Histogram.from_array([[0.0, 3.0], [1.5, 0.0], [0.0, 0.25]], 5.0, -1.0, 2.0)
        state = h.__getstate__()
        # The shape and the cells: range bins, mean bins and cycles.
        assert state[:5] == (3, 5.0, 2, -1.0, 2.0) and len(state[5]) == 3
        assert [a.tolist() for a in state[5]] == [[0, 1, 2], [1, 0, 1], [3.0, 1.5, 0.25]]
        again = pickle.loads(pickle.dumps(h))
        assert again == h and again is not h
        # A state of the dense cycles, as earlier versions pickled, still loads.
        old = xrb.Histogram.__new__(xrb.Histogram)
        old.__setstate__(state[:5] + (h.to_numpy(),))
        assert old == h

    def test_a_histogram_of_many_bins_pickles_as_its_cells(self):
        h = xrb.Histogram(65_535, 1.0, 65_535, 0.0, 1.0)
        h[(65_534, 3)] = 2.5
        data = pickle.dumps(h)
        assert len(data) < 1000
        again = pickle.loads(data)
        assert again == h and again.nonzero() == [(65_534, 3, 2.5)]
        with pytest.raises(ValueError, match=r"Histogram.to_numpy: a histogram of 65535 x 65535 bins is "
                                             r"4294836225 cells laid out densely, more than the bound of "
                                             r"16777216 cells; use nonzero\(\) for the bins that hold cycles"):
            h.to_numpy()

    def test_read_histograms_and_sets_travel(self, written):
        path, stored = written
        with xrb.open(path) as f:
            _, hist = next(f.histograms())
            params = pickle.loads(pickle.dumps(f.parameters))
            cells = pickle.loads(pickle.dumps(f.histogram_cells()))
            assert cells == f.histogram_cells()
        again = pickle.loads(pickle.dumps(hist))
        assert (again.range_bins, again.mean_bins, again.nonzero()) == (1, 1, [(0, 0, 1.25)])
        assert type(params) is dict
        assert params["JobString1"] == stored.keys[("parameters", None, "JobString1")]


class TestBatches:
    def test_reads_longer_than_one_batch(self, path):
        # More points than one bulk read takes, so that batches are joined.
        n = 70_001
        rng = np.random.default_rng(8)
        hists = rng.integers(0, 3, (n, 2, 3)).astype(float)
        points = {"NodeNumber": np.arange(n), "Stats": np.arange(n) % 30000}
        write_file(path, points, hists)
        with xrb.open(path) as f:
            got = f.points()
            dense = f.histogram_array()
            cells = f.histogram_cells()
            tail = f.histogram_cells(rows=slice(65_530, 65_540))
        assert got["NodeNumber"].tolist() == list(range(n))
        assert got["Stats"].tolist() == (np.arange(n) % 30000).tolist()
        assert np.array_equal(dense, hists)
        assert cells.start[-1] == np.count_nonzero(hists) and np.all(np.diff(cells.start) >= 0)
        assert cells.sum_per_point(cells.cycles).tolist() == hists.sum(axis=(1, 2)).tolist()
        assert tail.cycles.tolist() == hists[65_530:65_540].reshape(10, -1)[hists[65_530:65_540].reshape(10, -1) != 0].tolist()

    def test_a_point_with_more_cells_than_the_first_buffer(self, path):
        big = np.arange(1.0, 1601.0).reshape(40, 40)
        write_file(path, {"NodeNumber": [1, 2], "ElementType": [1, 1]}, [np.ones((1, 1)), big])
        with xrb.open(path) as f:
            one = f.histogram_cells(rows=[1])
            assert one.cycles.tolist() == big.ravel().tolist() and one.cell.tolist() == list(range(1600))
            assert f.histogram_array(rows=[1])[0].tolist() == big.tolist()
            assert f.point(2, 0)["ElementType"] == 1
            walked = [(p["NodeNumber"], h.total) for p, h in f.histograms()]
        assert walked == [(1, 1.0), (2, big.sum())]


    @pytest.mark.parametrize("n", [0, 1, 2, 9])
    def test_reads_again_and_after_appending_give_every_point(self, path, n):
        # The arrays are sized from the header and from the previous read
        # of every cell; each read, before and after an append, gives all
        # the points and cells, no more.
        points, hists = sample_points(n + 3, seed=4), sample_histograms(n + 3, seed=4)
        write_file(path, points[:n], hists[:n])
        nonzero = [np.count_nonzero(h) for h in hists]
        with xrb.open(path, "a") as f:
            for _ in range(3):  # the first read, then two with the sizes known
                assert f.points()["NodeNumber"].tolist() == points["NodeNumber"][:n].tolist()
                cells = f.histogram_cells()
                assert cells.start.tolist() == np.cumsum([0] + nonzero[:n]).tolist()
                assert cells.cycles.tolist() == [c for h in hists[:n] for c in h[h != 0]]
            f.append(points[n:], hists[n:])
            for _ in range(2):
                assert f.points()["NodeNumber"].tolist() == points["NodeNumber"].tolist()
                cells = f.histogram_cells()
                assert cells.start.tolist() == np.cumsum([0] + nonzero).tolist()
                assert cells.cycles.tolist() == [c for h in hists for c in h[h != 0]]
                assert f.points(rows=slice(n, None))["NodeNumber"].tolist() == points["NodeNumber"][n:].tolist()


    @pytest.mark.parametrize("n, empty", [(0, False), (5, True), (70_001, False)])
    @pytest.mark.parametrize("tail", [0, 12, 100_000])
    def test_a_first_read_of_every_cell_is_exact_whatever_the_file_size(self, path, tmp_path, n, empty, tail):
        # A fresh object sizes the cell arrays from the file's size; bytes
        # behind the blocks, which the library never reads, only make that
        # bound larger. The cells read are those of a clean copy, no more.
        points = {"NodeNumber": np.arange(n)}
        hists = np.zeros((n, 2, 3)) if empty else np.random.default_rng(9).integers(0, 3, (n, 2, 3)).astype(float)
        write_file(path, points, hists)
        padded = tmp_path / "padded.xrb"
        padded.write_bytes(open(path, "rb").read() + b"\x7f" * tail)
        with xrb.open(path) as f:
            clean = f.histogram_cells()
        with xrb.open(padded) as f:
            cells = f.histogram_cells()
            again = f.histogram_cells()
        for got in (cells, again):
            assert _as_bytes(got) == _as_bytes(clean)
            assert got.cell.shape == got.cycles.shape == (np.count_nonzero(hists),)
            assert got.start.shape == (n + 1,) and len(got.shapes) == n
        assert cells.cycles.tolist() == hists[hists != 0].tolist()


def _as_bytes(result):
    """The bytes of a points array, or of each array of histogram_cells."""
    if isinstance(result, np.ndarray):
        return result.tobytes()
    return tuple(np.asarray(getattr(result, name)).tobytes() for name in ("start", "shapes", "cell", "cycles"))


class TestThreads:
    @pytest.mark.parametrize("threads", [0, 2, 4, 8])
    def test_reads_on_threads_equal_one_thread(self, written, threads):
        path, _ = written
        with xrb.open(path, threads=1) as one, xrb.open(path, threads=threads) as many:
            assert _as_bytes(many.points()) == _as_bytes(one.points())
            assert _as_bytes(many.histogram_cells()) == _as_bytes(one.histogram_cells())
            assert _as_bytes(many.points(rows=slice(7, 31))) == _as_bytes(one.points(rows=slice(7, 31)))

    @pytest.mark.parametrize("threads, error, message", [
        (-1, ValueError, "threads: -1 is not from 0"),
        (1025, ValueError, "threads: 1025 is not from 0"),
        (2.0, TypeError, "threads: a whole number"),
        (True, TypeError, "threads: a whole number"),
    ])
    def test_bad_thread_counts(self, written, threads, error, message):
        path, _ = written
        with pytest.raises(error, match=message):
            xrb.open(path, threads=threads)
