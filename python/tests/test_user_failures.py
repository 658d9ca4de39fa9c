"""Failures in the user's words on every face: xrbtool, Python and a C host
see the same state of a file in the same words, the first line names the
file and what to do, and the library's function and code stay in the
detail (xrbtool --verbose, the exception's ``detail``)."""

import errno
import os
import re
import subprocess

import pytest

import xrb
from conftest import probe_path, sample_points, write_file

# A reporting function ("XRBBase::XRBOpen", "RCHeader::ReadFromFile",
# "RFXRBLibOpen") or an error code ("code -327687") of the library.
INTERNALS = re.compile(r"\w+::\w+|\bRF[A-Z]\w+|code -?[0-9]+|\(-[0-9]{5,}\)")


def _foreign(path):
    path.write_text("root:x:0:0:root:/root:/bin/bash\n" * 20)


def _empty(path):
    path.write_bytes(b"")


def _never_closed(path):
    path.write_bytes(bytes(512) + bytes(range(256)) * 4)


def _cut_short(path):
    write_file(path, sample_points(20))
    data = path.read_bytes()
    path.write_bytes(data[:512 + 62 * 3 + 7])


def _missing(path):
    pass


# state, how to make it, the words every face says after the file's name,
# and what the user is told to do.
STATES = [
    ("foreign", _foreign, "is not an XRB file: it does not begin with an XRB header record",
     "give the path of an XRB file"),
    ("empty", _empty, "is not an XRB file: the file is empty", "write it again"),
    ("never closed", _never_closed,
     "is damaged or cut short: no header record: the file was never closed after writing",
     "run 'xrbtool recover {path} SALVAGED.xrb'"),
    ("cut short", _cut_short, "is damaged or cut short: ", "run 'xrbtool recover {path} SALVAGED.xrb'"),
]


def tool():
    path = os.environ.get("XRBTOOL")
    if not path:
        pytest.skip("xrbtool is not built (XRBTOOL unset)")
    return path


def run(*args):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True)


@pytest.mark.parametrize("state, make, words, remedy", STATES, ids=[s[0] for s in STATES])
def test_xrbtool_and_python_say_the_same_in_the_users_words(tmp_path, state, make, words, remedy):
    path = tmp_path / "results.xrb"
    make(path)
    remedy = remedy.format(path=path)

    with pytest.raises(xrb.FormatError) as caught:
        xrb.open(path)
    err = caught.value
    python_first = str(err).splitlines()[0]
    assert python_first.startswith(f"{str(path)!r} {words}"), python_first
    assert remedy in python_first and not INTERNALS.search(python_first), python_first
    assert err.filename == str(path) and err.function and err.code < 0

    for command in (["dump", path], ["get", path, 1, 1], ["validate", path], ["recover", path]):
        done = run(tool(), *command)
        assert done.returncode == 2
        first, *rest = done.stderr.splitlines()
        assert first.startswith(f"xrbtool: {path} {words}"), first
        assert remedy in first and not INTERNALS.search(first), first
        assert rest == []
        # --verbose adds the library's function and code on a line of its own.
        verbose = run(tool(), "--verbose", *command).stderr.splitlines()
        assert verbose[0] == first and len(verbose) == 2
        assert verbose[1].startswith("xrbtool: detail: ") and INTERNALS.search(verbose[1]), verbose

    info = run(tool(), "info", path)
    assert info.returncode == 2
    verdict = [line for line in info.stdout.splitlines() if line.startswith("verdict")][0]
    # info's verdict names the state in the same words ("not an XRB file:
    # the file is empty", "damaged: no header record: ...").
    why = words.split(": ", 1)[1]
    if why:
        assert why in verdict, verdict
    # ... and leaves the file's name and the remedy to their own lines.
    assert str(path) not in verdict and not INTERNALS.search(verdict), verdict


def test_a_missing_file_names_the_file_and_the_systems_reason_on_every_face(tmp_path):
    path = tmp_path / "nowhere" / "results.xrb"
    reason = os.strerror(errno.ENOENT)

    with pytest.raises(xrb.NoSuchFile) as caught:
        xrb.open(path)
    first = str(caught.value).splitlines()[0]
    assert str(path) in first and reason.lower() in first and not INTERNALS.search(first), first
    assert caught.value.detail == f"XRBBase::XRBOpen, code {xrb.error_codes['OPEN_FAILED']}"

    done = run(tool(), "dump", path)
    first = done.stderr.splitlines()[0]
    assert done.returncode == 2 and str(path) in first and reason in first and not INTERNALS.search(first), first

    # A C host reads the reason in korlib's error record, behind the name.
    done = run(probe_path(), "dump", path)
    assert done.returncode == 1
    assert f"Cannot open XRB file {path}: {reason} (code " in done.stderr, done.stderr


def test_a_missing_rainflow_column_lists_the_columns(tmp_path):
    series = tmp_path / "history.csv"
    series.write_text("time,stress,strain\n0,10,0.1\n1,-20,0.2\n2,30,0.1\n")
    done = run(tool(), "rainflow", series, "--column", "strss")
    first = done.stderr.splitlines()[0]
    assert done.returncode == 2
    assert first == (f'xrbtool: {series}: no column named "strss" in line 1; its columns are "time", "stress", '
                     '"strain" (give --column a name or a 0-based index)')


def test_shapes_show_the_number_their_arithmetic_meant(tmp_path):
    # Widths that decimal arithmetic leaves one step off the decimal meant.
    range_width, mean_width = 0.1 * 152, 0.01 * 328
    assert (repr(range_width), repr(mean_width)) == ("15.200000000000001", "3.2800000000000002")
    hist = xrb.Histogram(4, range_width, 8, -10.0, mean_width)
    assert repr(hist).startswith("<xrb.Histogram 4 x 8 bins, range width 15.2, mean from -10.0 by 3.28, ")
    point = sample_points(1)
    node, element = int(point[0]["NodeNumber"]), int(point[0]["ElementNumber"])
    paths = [tmp_path / "widths.xrb", tmp_path / "other.xrb"]
    for path, shape in zip(paths, [hist, xrb.Histogram(4, 15.0, 8, -10.0, 3.0)]):
        with xrb.open(path, "w") as f:
            f.parameters["LoadCaseTotal"] = 1
            f.parameters["MaterialTotal"] = 1
            f.append(point, [shape])
    got = run(tool(), "get", paths[0], node, element)
    assert "histogram: 4 range bins of 15.2 from 0, 8 mean bins of 3.28 from -10\n" in got.stdout, got.stdout
    dump = run(tool(), "dump", paths[0], "--section", "points", "--histograms")
    assert "histogram: 4 range bins of 15.2, 8 mean bins of 3.28 from -10;" in dump.stdout, dump.stdout
    diff = run(tool(), "diff", paths[0], paths[1])
    assert "shape: A 4 x 15.2, 8 x 3.28 from -10; B 4 x 15, 8 x 3 from -10" in diff.stdout, diff.stdout
    with xrb.open(paths[0]) as f, xrb.open(paths[1]) as g:
        cells = [f.histogram_array(), g.histogram_array()]
    assert cells[0].shape == cells[1].shape == (1, 4, 8)


def test_a_salvage_of_a_foreign_file_says_why_the_description_is_lost(tmp_path):
    path = tmp_path / "passwd"
    _foreign(path)
    out = tmp_path / "saved.xrb"
    done = run(tool(), "recover", path, out)
    assert "description: lost (not an XRB file: it does not begin with an XRB header record); " in done.stdout
    assert not INTERNALS.search(done.stdout) and "korlib" not in done.stdout, done.stdout
    with pytest.warns(UserWarning, match=r"is lost \(not an XRB file: it does not begin with an XRB header record\)"):
        xrb.recover(path, tmp_path / "saved-again.xrb")
