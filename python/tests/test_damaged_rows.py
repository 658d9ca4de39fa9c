"""A damaged point costs that point: every reader reads the sound points in
front of and behind it, and names its row, offset and fault; xrb.state
names each state of a file; xrb.recover keeps every sound point."""
import os
import pathlib
import signal
import time

import numpy as np
import pytest
import xarray

import xrb
from conftest import sample_histograms, sample_points, write_file

N = 40
DAMAGED = 17
LINK = 8


def _offsets(data):
    offsets, at = [], 512
    for _ in range(N):
        offsets.append(at)
        at = int.from_bytes(data[at + LINK:at + LINK + 8], "little")
    return offsets


@pytest.fixture
def damaged(tmp_path):
    """A file of N points whose point DAMAGED has one byte of its histogram's
    checksum changed; (path, the record offsets, the whole file's points)."""
    whole = write_file(tmp_path / "whole.xrb", sample_points(N), sample_histograms(N))
    with xrb.open(whole) as f:
        stored = f.points()
    data = bytearray(whole.read_bytes())
    offsets = _offsets(data)
    data[offsets[DAMAGED + 1] - 2] ^= 0x40
    path = tmp_path / "damaged.xrb"
    path.write_bytes(bytes(data))
    return path, offsets, stored


def _named(offsets):
    return f"data point at row {DAMAGED}, offset {offsets[DAMAGED]}, is damaged: histogram is damaged"


def test_points_in_front_of_and_behind_a_damaged_one_read(damaged):
    path, offsets, stored = damaged
    with xrb.open(path) as f:
        for rows in (slice(0, DAMAGED), slice(DAMAGED - 3, DAMAGED), slice(DAMAGED + 1, N)):
            got = f.points(rows=rows)
            np.testing.assert_array_equal(got, stored[rows])
        for rows in (slice(0, DAMAGED + 1), slice(DAMAGED, DAMAGED + 1), slice(DAMAGED - 1, N), None):
            # The records alone are sound: points() returns them without
            # reading the histograms; the checked read names the damaged one.
            np.testing.assert_array_equal(f.points(rows=rows), stored[rows if rows is not None else slice(None)])
            with pytest.raises(xrb.FormatError) as caught:
                f.points(rows=rows, histograms="check")
            assert _named(offsets) in str(caught.value), rows


def test_the_xarray_engine_reads_around_a_damaged_point(damaged):
    from xrb.xarray import select_points
    path, offsets, stored = damaged
    # The open reads no histogram, so it succeeds; every point's values read
    # (the records are sound), every sound point's cells read, and a read of
    # the damaged one's cells names its row.
    for options in ({}, {"histograms": False}):
        with xarray.open_dataset(path, engine="xrb", **options) as ds:
            np.testing.assert_array_equal(ds["MaxStress"][:DAMAGED].values, stored["MaxStress"][:DAMAGED])
            np.testing.assert_array_equal(ds["MaxStress"][DAMAGED + 1:].values, stored["MaxStress"][DAMAGED + 1:])
            np.testing.assert_array_equal(ds["MaxStress"][DAMAGED - 2:DAMAGED + 2].values,
                                          stored["MaxStress"][DAMAGED - 2:DAMAGED + 2])
            if not options:
                assert select_points(ds, DAMAGED - 1)["cell_cycles"].values.size > 0
                with pytest.raises(xrb.FormatError) as caught:
                    select_points(ds, DAMAGED)["cell_cycles"].values
                assert _named(offsets) in str(caught.value)
    # The dense form reads every shape at the open, and says how to read
    # around the damaged point.
    with pytest.raises(xrb.FormatError) as caught:
        xarray.open_dataset(path, engine="xrb", histograms="dense")
    assert _named(offsets) in str(caught.value)
    assert any("histograms=False" in note for note in caught.value.__notes__)


def test_recover_keeps_every_point_but_the_damaged_one_and_names_it(damaged, tmp_path):
    path, offsets, stored = damaged
    salvaged = xrb.recover(path, tmp_path / "out.xrb")
    kept, stopped, reason = salvaged
    assert (kept, salvaged.lost, salvaged.changed, salvaged.complete) == (N - 1, 1, 0, False)
    assert reason == "the data ends there"
    assert salvaged.notes == [("lost", DAMAGED, offsets[DAMAGED], offsets[DAMAGED + 1] - offsets[DAMAGED],
                               "histogram is damaged (checksum mismatch)")]
    with xrb.open(tmp_path / "out.xrb") as f:
        np.testing.assert_array_equal(f.points(), np.delete(stored, DAMAGED))


def test_recover_keeps_a_point_with_a_value_that_is_not_finite(tmp_path):
    whole = write_file(tmp_path / "whole.xrb", sample_points(N), sample_histograms(N))
    data = bytearray(whole.read_bytes())
    angle_spread = _offsets(data)[DAMAGED] + 34
    data[angle_spread:angle_spread + 4] = b"\xff\xff\xff\xff"
    broken = tmp_path / "nan.xrb"
    broken.write_bytes(bytes(data))
    salvaged = xrb.recover(broken, tmp_path / "out.xrb")
    assert (salvaged.kept, salvaged.changed) == (N, 1)
    assert salvaged.notes[0][:2] == ("changed", DAMAGED)
    assert salvaged.notes[0][4] == "AngleSpread was not a number (bits 0xffffffff); kept as -3.40282347e+38"
    with xrb.open(tmp_path / "out.xrb") as f:
        assert f.points()["AngleSpread"][DAMAGED] == np.float32(-3.40282347e+38)


def _writer_in_child(path, report, die):
    """A child that opens `path` with 'a', appends, says so through `report`
    and then either dies without a close (die) or waits to be killed."""
    pid = os.fork()
    if pid == 0:
        try:
            f = xrb.open(path, "a")
            f.append(sample_points(5, seed=9))
            os.write(report, b"1")
            if not die:
                time.sleep(60)
        finally:
            os._exit(0)
    return pid


def test_state_names_every_state(damaged, tmp_path):
    path, offsets, _ = damaged
    complete = write_file(tmp_path / "complete.xrb", sample_points(3))
    assert xrb.state(complete) == xrb.State("complete", "", None)
    got = xrb.state(path)
    assert got.name == "damaged"
    assert got.reason.startswith(_named(offsets))
    assert got.remedy.endswith(f"keeps {N - 1} data points of the {N} in the new file OUT (lost: row {DAMAGED})")
    partial = tmp_path / "partial.xrb"
    with pytest.warns(UserWarning, match="LoadCaseTotal"):
        with xrb.open(partial, "w") as f:  # neither total set: the file is partial
            f.append(sample_points(3))
    assert xrb.state(partial) == xrb.State(
        "partial", "XRBParameter LoadCaseTotal = 0 breaks '1 <= value <= 200'; "
        "XRBParameter MaterialTotal = 0 breaks '1 <= value <= 100'",
        "set the values the rules name, in 'r+', and close the file")
    foreign = tmp_path / "foreign.xrb"
    foreign.write_bytes(b"plain text, not an XRB file\n" * 30)
    assert xrb.state(foreign).name == "not an XRB file"

    # A live writer in another process, then a journal left by a session
    # that died before its close.
    busy = write_file(tmp_path / "busy.xrb", sample_points(3))
    read_end, write_end = os.pipe()
    pid = _writer_in_child(busy, write_end, die=False)
    os.close(write_end)
    try:
        assert os.read(read_end, 1) == b"1"
        got = xrb.state(busy)
        assert got == xrb.State("being updated", f"another process is writing it (process {pid})",
                                "nothing to do: wait until that process has closed the file")
        with pytest.raises(xrb.Error, match="is being updated by another process"):
            xrb.recover(busy, tmp_path / "saved.xrb")
        assert not (tmp_path / "saved.xrb").exists()
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(read_end)
    got = xrb.state(busy)
    assert got.name == "interrupted update", got
    assert got.remedy == f"xrb.roll_back({os.fsdecode(busy)!r}) restores the file as it was"
    assert xrb.roll_back(busy) is True
    assert xrb.state(busy).name == "complete"


def test_state_refuses_what_is_not_a_regular_file(tmp_path):
    fifo = tmp_path / "fifo.xrb"
    os.mkfifo(fifo)
    with pytest.raises(xrb.Error, match="is a FIFO, not an XRB file"):
        xrb.state(fifo)
    with pytest.raises(xrb.NoSuchFile):
        xrb.state(tmp_path / "absent.xrb")
