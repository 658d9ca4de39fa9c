"""xrb.recover: the salvage walk over a file cut short, and xrb.roll_back."""

import os
import pathlib
import signal
import time
import warnings

import numpy as np
import pytest

import xrb
from conftest import sample_points, write_file

RECORD = 62
DATA_START = 512


def test_recover_stops_inside_a_cut_record(tmp_path):
    whole = write_file(tmp_path / "whole.xrb", sample_points(4))
    broken = tmp_path / "broken.xrb"
    broken.write_bytes(whole.read_bytes()[: DATA_START + 10])
    with pytest.warns(UserWarning, match="description of the salvaged file is lost .*description_from="):
        kept, stopped, reason = xrb.recover(broken, tmp_path / "out.xrb")
    assert (kept, stopped) == (0, DATA_START)
    assert reason == "the record there is cut short: 10 of 62 bytes"
    with xrb.open(tmp_path / "out.xrb") as f:
        assert f.point_count == 0


def test_recover_copies_every_point_and_the_description(tmp_path):
    points = sample_points(40)
    whole = write_file(tmp_path / "whole.xrb", points, loads=2)
    with xrb.open(whole) as f:
        stored = f.points()
    out = tmp_path / "out.xrb"
    kept, _, reason = xrb.recover(whole, out, description_from=whole)
    assert kept == 40 and reason == "the data ends there"
    with xrb.open(out) as f:
        got = f.points()
        assert f.parameters["LoadCaseTotal"] == 2
    for key in xrb.DATA_KEYS:
        np.testing.assert_array_equal(got[key], stored[key])


def test_recover_of_a_file_that_is_not_there_names_it(tmp_path):
    with pytest.raises(xrb.Error, match="absent.xrb"):
        xrb.recover(tmp_path / "absent.xrb", tmp_path / "out.xrb")


def test_roll_back_of_a_file_without_a_journal_changes_nothing(tmp_path):
    path = write_file(tmp_path / "plain.xrb", sample_points(3))
    before = path.read_bytes()
    assert xrb.roll_back(path) is False
    assert path.read_bytes() == before


def _append_in_child(path, mode, batches, report=None):
    """Forks a child that opens `path` in `mode`, appends the batches and
    dies without closing: at os._exit, or killed by the parent once it said
    (through `report`) that its second append returned."""
    pid = os.fork()
    if pid == 0:
        try:
            f = xrb.open(path, mode)
            for i, batch in enumerate(batches):
                f.append(batch)
                if report is not None and i == 1:
                    os.write(report, b"2")
                    time.sleep(60)
        finally:
            os._exit(0)
    return pid


@pytest.mark.parametrize("death", ["os._exit", "SIGKILL"])
def test_an_append_that_dies_before_its_close_rolls_back_to_the_old_file(tmp_path, death):
    mode = "a"
    path = write_file(tmp_path / "appended.xrb", sample_points(3000))
    before = path.read_bytes()
    batches = [sample_points(20000, seed=10 + k) for k in range(3)]
    if death == "SIGKILL":
        read_end, write_end = os.pipe()
        pid = _append_in_child(path, mode, batches, write_end)
        # Only the child holds the pipe open now: a child that dies early
        # gives the end of it, never a wait.
        os.close(write_end)
        said = os.read(read_end, 1)
        os.kill(pid, signal.SIGKILL)
        os.close(read_end)
        assert said == b"2", "the child's appends failed"

    else:
        pid = _append_in_child(path, mode, batches)
    os.waitpid(pid, 0)
    journal = pathlib.Path(str(path) + "-journal")
    assert journal.exists()
    with pytest.raises(xrb.Error, match="interrupted update"):
        xrb.open(path)
    assert xrb.roll_back(path) is True
    assert path.read_bytes() == before
    assert not journal.exists()


def test_a_closed_append_holds_every_point(tmp_path):
    path = write_file(tmp_path / "appended.xrb", sample_points(300))
    with xrb.open(path, "a") as f:
        for k in range(3):
            f.append(sample_points(2000, seed=10 + k))
    with xrb.open(path) as f:
        assert f.point_count == 300 + 3 * 2000


def test_a_second_writer_a_reader_and_a_rollback_are_refused_during_an_update(tmp_path):
    path = write_file(tmp_path / "busy.xrb", sample_points(30))
    with xrb.open(path, "a") as writer:
        writer.append(sample_points(100, seed=5))
        for mode in ("a", "r+", "w"):
            with pytest.raises(xrb.Error, match="is open for writing elsewhere"):
                xrb.open(path, mode)
        with pytest.raises(xrb.Error, match="is being updated") as refused:
            xrb.open(path)
        assert "interrupted" not in str(refused.value)
        with pytest.raises(xrb.Error, match="is open for writing elsewhere"):
            xrb.roll_back(path)
        writer.append(sample_points(100, seed=6))
    with xrb.open(path) as f:
        assert f.point_count == 230


def test_recover_keeps_the_files_own_description_when_it_can_be_read(tmp_path):
    whole = write_file(tmp_path / "whole.xrb", sample_points(5), loads=3)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no warning: the description was not lost
        kept, _, _ = xrb.recover(whole, tmp_path / "out.xrb")
    assert kept == 5
    with xrb.open(tmp_path / "out.xrb") as f:
        assert f.parameters["LoadCaseTotal"] == 3


@pytest.mark.parametrize("how", ["same", "relative", "dot", "hard link", "symlink"])
def test_recover_onto_its_own_input_is_refused(tmp_path, monkeypatch, how):
    path = write_file(tmp_path / "a.xrb", sample_points(6))
    before = path.read_bytes()
    if how == "same":
        out = path
    elif how == "relative":
        monkeypatch.chdir(tmp_path)
        out = "a.xrb"
    elif how == "dot":
        out = tmp_path / "." / "a.xrb"
    else:
        out = tmp_path / "link.xrb"
        (os.link if how == "hard link" else os.symlink)(path, out)
    for force in (False, True):
        with pytest.raises(xrb.Error, match="is the file being salvaged"):
            xrb.recover(path, out, force=force)
        assert path.read_bytes() == before


def test_recover_replaces_an_existing_output_only_with_force(tmp_path):
    whole = write_file(tmp_path / "whole.xrb", sample_points(3))
    out = tmp_path / "out.xrb"
    out.write_bytes(b"keep me")
    with pytest.raises(xrb.Error, match="exists and is kept"):
        xrb.recover(whole, out)
    assert out.read_bytes() == b"keep me"
    kept, _, _ = xrb.recover(whole, out, force=True)
    assert kept == 3
    with xrb.open(out) as f:
        assert f.point_count == 3
