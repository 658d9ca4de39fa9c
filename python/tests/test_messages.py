"""What a file refuses, and the words it refuses with: each message names
the way that works."""

import pickle

import numpy as np
import pytest

import xrb
from conftest import sample_histograms, sample_points, write_file


# ---- Appends: the message names the mode that allows them ---------------------

@pytest.mark.parametrize("mode, cls, words", [
    ("r", xrb.ReadOnlyError, "open it with 'a' to append"),
    ("r+", ValueError, "opened with 'a', 'w' or 'x'"),
])
def test_append_refusals_name_a_mode_that_appends(path, mode, cls, words):
    write_file(path, sample_points(4))
    with xrb.open(path, mode) as f:
        with pytest.raises(cls) as caught:
            f.append(sample_points(1, seed=9))
    assert words in str(caught.value)
    # The mode the message names does append.
    with xrb.open(path, "a") as f:
        assert f.append(sample_points(1, seed=9)) == 1
    with xrb.open(path) as f:
        assert f.point_count == 5


# ---- Row numbers past the end count the file's points -------------------------

@pytest.mark.parametrize("rows, item", [([25], 0), ([3, 20], 1), ([19, 0, 40], 2)])
def test_rows_past_the_end_say_how_many_points_there_are(path, rows, item):
    write_file(path, sample_points(20))
    with xrb.open(path) as f:
        with pytest.raises(IndexError) as caught:
            f.points(rows=rows)
    assert str(caught.value) == (f"rows: row {rows[item]} (item {item}) is past the last point "
                                 f"(the file holds 20)")


# ---- A file being written -------------------------------------------------------

@pytest.mark.parametrize("read", [
    lambda f: f.points(),
    lambda f: f.points(rows=[0]),
    lambda f: f.point(1, 1),
    lambda f: f.histogram_cells(),
    lambda f: f.histogram_array(),
    lambda f: f.histograms(),
    lambda f: f.rows_of([1], [1]),
])
@pytest.mark.parametrize("mode", ["w", "x", "a"])
def test_a_file_being_written_refuses_reads_saying_how_to_read(path, mode, read):
    with xrb.open(path, mode) as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append(sample_points(3), sample_histograms(3))
        with pytest.raises(ValueError) as caught:
            read(f)
    message = str(caught.value)
    assert "cannot be read back while the file is being written" in message
    assert f"(mode '{mode}')" in message and "open it with 'r'" in message
    # What the message says works.
    with xrb.open(path, "r") as f:
        assert len(f.points()) == 3


@pytest.mark.parametrize("mode", ["w", "x", "a"])
def test_a_file_being_written_refuses_pickling(path, mode):
    with xrb.open(path, mode) as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append(sample_points(2))
        with pytest.raises(TypeError) as caught:
            pickle.dumps(f)
    assert "cannot pickle" in str(caught.value) and "close it first" in str(caught.value)
    with xrb.open(path) as f:
        again = pickle.loads(pickle.dumps(f))
    with again:
        np.testing.assert_array_equal(again.points()["NodeNumber"], sample_points(2)["NodeNumber"])


# ---- The header set ---------------------------------------------------------------

@pytest.mark.parametrize("mode", ["r+", "a", "w", "x"])
@pytest.mark.parametrize("key, value", [("ProgramName", "my solver"), ("NumberOfNodes", 9), ("MinorRevision", 0),
                                        ("CreationDate", "2026-01-01")])
def test_header_set_refuses_assignments_in_writing_modes(tmp_path, mode, key, value):
    path = tmp_path / "model.xrb"
    if mode in ("r+", "a"):
        write_file(path, sample_points(2))
    with xrb.open(path, mode) as f:
        before = f.header[key]
        with pytest.raises(xrb.ReadOnlyError) as caught:
            f.header[key] = value
        assert f.header[key] == before
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
    message = caught.value.message
    assert f"cannot set '{key}' of the XRBHeader set" in message
    assert "user_heading, data_source and worst_point" in message


def test_the_header_values_a_file_keeps_are_saved(path):
    # The values the message points to do reach the file.
    write_file(path, sample_points(2))
    with xrb.open(path, "r+") as f:
        f.user_heading = "bracket, run 7"
        f.data_source = 12
        f.worst_point = 1
    with xrb.open(path) as f:
        assert (f.user_heading, f.data_source, f.worst_point) == ("bracket, run 7", 12, 1)
