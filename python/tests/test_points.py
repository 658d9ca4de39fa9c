"""Data points: the bulk read against single reads, lookups, histograms,
and the conversions that the record applies to stored values."""

import numpy as np
import pytest

import xrb
from conftest import (CODE_KEYS, INT_KEYS, REAL_KEYS, as_float32, as_int16, sample_histograms,
                      sample_points, write_file)


def expected_stored(points):
    """The values a read gives back for `points` as appended."""
    out = {}
    for key in xrb.DATA_KEYS:
        if key in REAL_KEYS:
            out[key] = as_float32(points[key])
        elif key in ("GroupNumber", "Stats"):
            out[key] = as_int16(points[key])
        else:
            out[key] = np.asarray(points[key], dtype=np.int64)
    return out


@pytest.fixture
def sample(path):
    points = sample_points(300)
    hists = sample_histograms(300)
    write_file(path, points, hists)
    return path, points, hists


def test_points_dtype_has_one_field_per_data_key():
    dtype = xrb.point_dtype
    assert dtype.names == xrb.DATA_KEYS
    # The types the record stores.
    for key in xrb.DATA_KEYS:
        kind = dtype[key]
        if key in REAL_KEYS:
            assert kind == np.float32, key
        elif key in ("NodeNumber", "ElementNumber"):
            assert kind == np.int32, key
        else:
            assert kind == np.int16, key
    # Every field has bytes of its own.
    spans = sorted((dtype.fields[k][1], dtype.fields[k][1] + dtype[k].itemsize) for k in xrb.DATA_KEYS)
    assert all(end <= start for (_, end), (start, _) in zip(spans, spans[1:]))
    assert spans[-1][1] <= dtype.itemsize


def test_bulk_read_gives_the_stored_values(sample):
    path, points, _ = sample
    with xrb.open(path) as f:
        got = f.points()
        assert got.dtype == xrb.point_dtype
        assert f.point_count == len(points) == len(got)
    for key, want in expected_stored(points).items():
        np.testing.assert_array_equal(got[key], want, err_msg=key)


def test_bulk_read_matches_point_by_point_lookups(sample):
    path, _, hists = sample
    with xrb.open(path) as f:
        bulk = f.points()
        for i in np.random.default_rng(3).permutation(len(bulk)):
            row = bulk[i]
            one = f.point(int(row["NodeNumber"]), int(row["ElementNumber"]))
            for key in xrb.DATA_KEYS:
                assert one[key] == row[key], (i, key)
                assert type(one[key]) is (float if key in REAL_KEYS else int)
            np.testing.assert_array_equal(np.asarray(one["histogram"]), hists[i])


def test_bulk_read_matches_iteration_and_the_data_set(sample):
    path, _, hists = sample
    with xrb.open(path) as f:
        bulk = f.points()
        seen = 0
        for i, (point, hist) in enumerate(f.histograms()):
            assert tuple(point[k] for k in xrb.DATA_KEYS) == bulk[i].tolist()
            np.testing.assert_array_equal(hist.to_numpy(), hists[i])
            # The library's data set holds the point just read.
            data = f.data
            assert data["NodeNumber"] == point["NodeNumber"]
            assert xrb.leading_code(data["ElementType"]) == point["ElementType"]
            assert data["ElementType"] == xrb.element_type_text(point["ElementType"])
            seen += 1
        assert seen == len(bulk)


def test_bulk_read_matches_the_cxx_sequential_read(sample):
    path, _, _ = sample
    with xrb.open(path) as f:
        bulk = f.points()
    count, checksum = xrb._xrb._read_sequential(path)
    assert count == len(bulk)
    total = sum(bulk[k].astype(np.float64).sum() for k in xrb.DATA_KEYS)
    assert checksum == pytest.approx(total, rel=1e-12, abs=1e-6)


def test_reads_give_back_every_reference_to_the_data_set(sample):
    path, points, _ = sample
    with xrb.open(path) as f:
        data = f.data
        before = data._ref_count()
        f.points()
        f.point(int(points["NodeNumber"][3]), int(points["ElementNumber"][3]))
        for _ in f.histograms():
            pass
        assert data._ref_count() == before


def test_separate_files_read_in_threads(tmp_path):
    import concurrent.futures

    files = [write_file(tmp_path / f"{i}.xrb", sample_points(2000, seed=i)) for i in range(4)]
    with xrb.open(files[0]) as f:
        alone = f.points()

    def read(p):
        with xrb.open(p) as f:
            return f.points()

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(read, files * 3))
    for i, got in enumerate(results):
        want = sample_points(2000, seed=i % 4)
        np.testing.assert_array_equal(got["NodeNumber"], want["NodeNumber"])
    assert results[0].tobytes() == alone.tobytes()


def test_points_of_a_file_without_points(path):
    write_file(path, None)
    with xrb.open(path) as f:
        got = f.points()
        assert f.point_count == 0
        assert list(f.histograms()) == []
    assert got.shape == (0,) and got.dtype == xrb.point_dtype


@pytest.mark.parametrize("key, given, stored", [
    ("GroupNumber", [-32768, -1, 32767], [-32768, -1, 32767]),
    ("Stats", [32767, -32768, 123], [32767, -32768, 123]),
    # Codes are read back as stored, also outside the text tables.
    ("ElementType", [0, 1, 2, -1, 32767], [0, 1, 2, -1, 32767]),
    ("ElementLocation", [0, 1, 2, 3, 7, -1, -32768], [0, 1, 2, 3, 7, -1, -32768]),
    ("ElementType", ["1: Shell", "Shell", "0: Unknown"], [1, 0, 0]),
    ("ElementLocation", ["3: Top", "  2: Mid", "Top"], [3, 2, 0]),
    ("Temperature", [0.1, 1e-50, 3.4e38], list(as_float32([0.1, 1e-50, 3.4e38]))),
    ("NodeNumber", [2**31 - 1, -2**31, 0], [2**31 - 1, -2**31, 0]),
])
def test_record_conversions_of_stored_values(path, key, given, stored):
    n = len(given)
    columns = {"NodeNumber": np.arange(n), key: given} if key != "NodeNumber" else {key: given}
    write_file(path, columns)
    with xrb.open(path) as f:
        got = f.points()
        one = [f.point(int(node), int(element))[key] for node, element in zip(got["NodeNumber"], got["ElementNumber"])]
        walked = [point[key] for point, _ in f.histograms()]
    assert got[key].tolist() == stored
    assert one == walked == stored


@pytest.mark.parametrize("key, given, row, words", [
    ("GroupNumber", [1, 40000], 1, "40000 does not fit the record's 16-bit field (-32768..32767)"),
    ("GroupNumber", [-32769], 0, "-32769 does not fit the record's 16-bit field"),
    ("Stats", [0, 0, 65536], 2, "65536 does not fit the record's 16-bit field"),
    ("ElementType", [1, 32768], 1, "32768 does not fit the record's 16-bit field"),
    ("ElementLocation", ["1: Bottom", "70000: Far"], 1, "70000 does not fit the record's 16-bit field"),
    ("ElementLocation", np.array([-40000], dtype=np.int64), 0, "-40000 does not fit"),
    ("Temperature", [0.0, 3.5e38], 1, "3.5e+38 does not fit the record's float32 (at most 3.4028235e+38)"),
    ("MaxStress", [-1e300], 0, "-1e+300 does not fit the record's float32"),
    ("Temperature", [1.0, np.inf], 1, "inf does not fit the record's finite float32"),
    ("AngleSpread", [np.nan], 0, "nan does not fit the record's finite float32"),
    ("NodeNumber", [0, 2**31], 1, "2147483648 does not fit the record's 32-bit field"),
    ("ElementNumber", np.array([2**40], dtype=np.uint64), 0, "1099511627776 does not fit the record's 32-bit"),
])
def test_append_refuses_values_the_record_cannot_hold(path, key, given, row, words):
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append({"NodeNumber": [7]})
        n = len(given)
        columns = {key: given} if key == "NodeNumber" else {"NodeNumber": np.arange(n), key: given}
        with pytest.raises(ValueError) as caught:
            f.append(columns)
        assert str(caught.value) == f"row {row}, key '{key}': {words}" + caught.value.args[0].split(words, 1)[1]
        assert "nothing was stored" in str(caught.value)
        assert f.point_count == 1
    with xrb.open(path) as f:
        assert f.points()["NodeNumber"].tolist() == [7]


@pytest.mark.parametrize("code, type_text, location_text", [
    (0, "0: Unknown", "0: Unknown"),
    (1, "1: Shell", "1: Bottom"),
    (2, "", "2: Mid"),
    (3, "", "3: Top"),
    (-1, "", ""),
])
def test_code_texts(code, type_text, location_text):
    assert xrb.element_type_text(code) == type_text
    assert xrb.element_location_text(code) == location_text
    for text in (type_text, location_text):
        if text:
            assert xrb.leading_code(text) == code


def test_missing_columns_hold_the_defaults(path):
    write_file(path, {"NodeNumber": [5, 6]})
    with xrb.open(path) as f:
        got = f.points()
    assert got["NodeNumber"].tolist() == [5, 6]
    for key in xrb.DATA_KEYS[1:]:
        assert got[key].tolist() == [0, 0], key


def test_dict_of_columns_and_structured_array_store_the_same(tmp_path):
    points = sample_points(40)
    columns = {key: points[key].tolist() for key in xrb.DATA_KEYS}
    a = write_file(tmp_path / "a.xrb", points)
    b = write_file(tmp_path / "b.xrb", columns)
    with xrb.open(a) as fa, xrb.open(b) as fb:
        assert fa.points().tobytes() == fb.points().tobytes()


def test_histogram_forms_for_append(path):
    custom = xrb.Histogram(3, 12.5, 2, -40.0, 20.0)
    custom[2, 1] = 4.5
    custom.add_cycles(13.0, -39.0, 2.0)  # range bin 1, mean bin 0
    block = np.zeros((2, 2, 3))
    block[0, 1, 2] = 7.0
    block[0, 0, 1] = 3.0  # a cell that a transpose of range and mean moves
    block[1, 0, 0] = 0.5
    with xrb.open(path, "w") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append({"NodeNumber": [1, 2]}, [custom, [[1.0, 0.0], [0.0, 2.0]]])
        f.append({"NodeNumber": [3, 4]}, block)
        f.append({"NodeNumber": [5]})
        assert f.point_count == 5
    with xrb.open(path) as f:
        got = [h for _, h in f.histograms()]
    assert got[0] == custom
    assert (got[0].range_bins, got[0].range_width, got[0].mean_bins) == (3, 12.5, 2)
    np.testing.assert_array_equal(got[0].range_edges, [0.0, 12.5, 25.0, 37.5])
    np.testing.assert_array_equal(got[0].mean_edges, [-40.0, -20.0, 0.0])
    assert got[0].nonzero() == [(1, 0, 2.0), (2, 1, 4.5)]
    np.testing.assert_array_equal(np.asarray(got[1]), [[1.0, 0.0], [0.0, 2.0]])
    np.testing.assert_array_equal(np.asarray(got[2]), block[0])
    np.testing.assert_array_equal(np.asarray(got[3]), block[1])
    assert got[4].shape == (1, 1) and got[4].used == 0


def test_histogram_object():
    h = xrb.Histogram.from_array([[0.0, 3.0], [1.5, 0.0], [0.0, 0.25]], range_width=5.0, mean_min=-1.0,
                                 mean_width=2.0)
    assert h.shape == (3, 2)
    assert h.used == 3 and h.total == 4.75
    assert h[1, 0] == 1.5
    h[1, 0] = 0.0
    assert h.used == 2
    assert np.asarray(h, dtype=np.float32).dtype == np.float32
    assert h != xrb.Histogram.from_array(h.to_numpy())  # other edges
    assert h == xrb.Histogram.from_array(h.to_numpy(), 5.0, -1.0, 2.0)
    with pytest.raises(xrb.Error):
        h.add_cycles(100.0, 0.0)  # beyond the last range bin
    with pytest.raises(ValueError):
        xrb.Histogram.from_array(np.ones(3))


class TestLookups:
    def test_first_of_duplicates_is_found(self, path):
        write_file(path, {"NodeNumber": [1, 1, 2], "ElementNumber": [9, 9, 9], "Stats": [10, 20, 30]})
        with xrb.open(path) as f:
            assert f.point(1, 9)["Stats"] == 10
            assert f.point(2, 9)["Stats"] == 30

    def test_missing_pair_raises(self, sample):
        path, _, _ = sample
        with xrb.open(path) as f:
            with pytest.raises(xrb.KeyNotFound) as caught:
                f.point(-5, -5)
        err = caught.value
        assert isinstance(err, KeyError)
        assert err.code == xrb.error_codes["NO_DATA_POINT"]
        assert "-5" in err.message

    def test_lookup_during_iteration_is_refused(self, sample):
        path, points, _ = sample
        with xrb.open(path) as f:
            it = f.histograms()
            next(it)
            f.point(int(points["NodeNumber"][10]), int(points["ElementNumber"][10]))
            with pytest.raises(RuntimeError):
                next(it)
            # A new iteration starts again from the first point.
            first, _ = next(f.histograms())
            assert first["NodeNumber"] == points["NodeNumber"][0]


class TestAppendArguments:
    @pytest.fixture
    def f(self, path):
        with xrb.open(path, "w") as f:
            yield f

    @pytest.mark.parametrize("points, histograms, error", [
        ({"NodeNumber": [1], "Nonsense": [2]}, None, KeyError),
        ({"NodeNumber": [1, 2], "ElementNumber": [1]}, None, ValueError),
        ({"NodeNumber": [1.5]}, None, TypeError),
        ({"NodeNumber": [2**31]}, None, ValueError),
        ({"Temperature": ["hot"]}, None, TypeError),
        ({"ElementType": [b"1"]}, None, TypeError),
        ({"NodeNumber": [[1, 2]]}, None, ValueError),
        ({"NodeNumber": [1, 2]}, [np.ones((1, 1))], ValueError),
        ({"NodeNumber": [1]}, np.ones((1, 2)), ValueError),
        ({"NodeNumber": [1]}, [np.ones(3)], ValueError),
        ([1, 2, 3], None, TypeError),
    ])
    def test_bad_arguments_raise_before_storing(self, f, points, histograms, error):
        with pytest.raises(error):
            f.append(points, histograms)
        assert f.point_count == 0

    def test_reading_and_appending_need_their_modes(self, path):
        write_file(path, sample_points(3))
        with xrb.open(path, "r+") as f:
            with pytest.raises(ValueError):
                f.append({"NodeNumber": [1]})
        with xrb.open(path, "w") as f:
            for call in (f.points, f.histograms, lambda: f.point(1, 1)):
                with pytest.raises(ValueError):
                    call()
