"""Errors: korlib's record on xrb.Error, the class chosen by the code, and
damaged files that must raise rather than crash."""

import errno
import os
import pathlib
import pickle
import subprocess
import sys
import tempfile

import pytest

import xrb
from conftest import sample_histograms, sample_points, write_file


def test_error_carries_the_record(path):
    with pytest.raises(xrb.Error) as caught:
        xrb.open(path, "r")
    err = caught.value
    assert err.code == xrb.error_codes["OPEN_FAILED"] < 0
    assert err.function == "XRBBase::XRBOpen"
    assert err.flag == 1
    # The text is the user's message; korlib's function and code stay
    # attributes.
    assert err.message and str(err) == err.message
    assert err.function not in str(err) and str(err.code) not in str(err)


@pytest.mark.parametrize("cls, base", [(xrb.KeyNotFound, KeyError), (xrb.IndexOutOfRange, IndexError)])
def test_error_classes(cls, base):
    err = cls("no such thing", -1, "somewhere", 0)
    assert isinstance(err, xrb.Error) and isinstance(err, base)
    # The text is the message; the function and the code are the detail.
    assert str(err) == "no such thing" and err.detail == "somewhere, code -1"
    again = pickle.loads(pickle.dumps(err))
    assert type(again) is cls
    assert (again.message, again.code, again.function, again.flag) == ("no such thing", -1, "somewhere", 0)


def test_earlier_errors_do_not_leak_into_later_ones(path):
    write_file(path, sample_points(2))
    with xrb.open(path) as f:
        with pytest.raises(xrb.KeyNotFound):
            f.parameters["NoSuchKey"]
        with pytest.raises(xrb.IndexOutOfRange) as caught:
            f.load_cases[5]
    assert caught.value.code == xrb.error_codes["LOAD_INDEX"]
    assert "5" in caught.value.message


def _damage_header(data):
    data[40] ^= 0xFF


def _truncate_header(data):
    del data[100:]


def _truncate_description(data):
    del data[len(data) - 30:]


def _damage_histogram(data):
    data[512 + 62 + 4] ^= 0x5A


def _truncate_points(data):
    del data[512 + 62 + 10:]


def _break_first_link(data):
    data[512 + 8:512 + 16] = (2**62).to_bytes(8, "little")


def _garbage(data):
    data[:] = bytes(range(256)) * 8


@pytest.mark.parametrize("damage", [_damage_header, _truncate_header, _truncate_description, _damage_histogram,
                                    _truncate_points, _break_first_link, _garbage])
def test_damaged_files_raise(path, damage):
    write_file(path, sample_points(20), sample_histograms(20))
    data = bytearray(path.read_bytes())
    damage(data)
    path.write_bytes(bytes(data))
    first = sample_points(20)[0]
    with pytest.raises(xrb.Error) as caught:
        with xrb.open(path) as f:
            f.points()
            for _ in f.histograms():
                pass
            f.point(int(first["NodeNumber"]), int(first["ElementNumber"]))
    # A failure that korlib or the library recorded, not a missing point.
    assert caught.value.code not in (0, xrb.error_codes["NO_DATA_POINT"])


def _read_everything(path):
    with xrb.open(path) as f:
        pts = f.points()
        for point, hist in f.histograms():
            hist.to_numpy()
            hist.range_edges
        for row in pts[:3]:
            f.point(int(row["NodeNumber"]), int(row["ElementNumber"]))
        for s in [f.header, f.parameters, *f.load_cases, *f.materials]:
            s.to_dict()
        f.validate()


def test_byte_damage_sweep_raises_or_reads(path):
    write_file(path, sample_points(5), sample_histograms(5), loads=2, materials=2)
    good = path.read_bytes()
    failures = 0
    for offset in range(0, len(good), 5):
        data = bytearray(good)
        data[offset] ^= 0xA5
        path.write_bytes(bytes(data))
        try:
            _read_everything(path)
        except xrb.Error as err:
            failures += 1
            assert err.message, offset
    # Damage is noticed somewhere: the header record and the histograms
    # carry checksums.
    assert failures > 0


# ---- Open failures as OSError classes ----------------------------------------

def _missing(tmp_path):
    return tmp_path / "missing.xrb"


def _missing_folder(tmp_path):
    return tmp_path / "no" / "such" / "folder.xrb"


def _existing(tmp_path):
    return write_file(tmp_path / "there.xrb", sample_points(1))


def _directory(tmp_path):
    folder = tmp_path / "folder.xrb"
    folder.mkdir()
    return folder


@pytest.mark.parametrize("make, mode, cls, base, number, action", [
    (_missing, "r", xrb.NoSuchFile, FileNotFoundError, errno.ENOENT, "open {} for reading"),
    (_missing, "r+", xrb.NoSuchFile, FileNotFoundError, errno.ENOENT, "open {} for reading and updating"),
    (_missing_folder, "w", xrb.NoSuchFile, FileNotFoundError, errno.ENOENT, "create {}"),
    (_missing_folder, "a", xrb.NoSuchFile, FileNotFoundError, errno.ENOENT, "create the new file {}"),
    (_existing, "x", xrb.FileExists, FileExistsError, errno.EEXIST, "create the new file {}"),
    (_directory, "r", xrb.IsADirectory, IsADirectoryError, errno.EISDIR, "open {} for reading"),
    (_directory, "w", xrb.IsADirectory, IsADirectoryError, errno.EISDIR, "create {}"),
    (_directory, "a", xrb.IsADirectory, IsADirectoryError, errno.EISDIR, "open {} for reading and updating"),
])
def test_open_failures_are_os_errors(tmp_path, make, mode, cls, base, number, action):
    target = make(tmp_path)
    with pytest.raises(base) as caught:
        xrb.open(target, mode)
    err = caught.value
    assert type(err) is cls and isinstance(err, xrb.Error)
    assert (err.errno, err.filename) == (number, str(target))
    assert err.message == f"cannot {action.format(repr(str(target)))}: {os.strerror(number).lower()}"
    # korlib's record stays available.
    assert (err.code, err.function) == (xrb.error_codes["OPEN_FAILED"], "XRBBase::XRBOpen")
    again = pickle.loads(pickle.dumps(err))
    assert type(again) is cls and (again.errno, again.filename, again.message) == (number, err.filename, err.message)


_NO_ACCESS = r"""
import os, sys
import xrb
path, mode = sys.argv[1], sys.argv[2]
try:
    xrb.open(path, mode)
except PermissionError as err:
    assert isinstance(err, xrb.NoAccess), type(err)
    print(err.errno, err.filename, err.message, sep="\n")
"""


@pytest.mark.parametrize("mode, target, action", [
    ("r", "locked/model.xrb", "open {} for reading"),
    ("r+", "readable.xrb", "open {} for reading and updating"),
    ("w", "closed/model.xrb", "create {}"),
])
def test_open_without_access_is_permission_error(mode, target, action):
    # As root every access is granted: the case runs as an unprivileged
    # user, in a folder that user can reach.
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        _check_no_access(pathlib.Path(folder), mode, target, action)


def _check_no_access(tmp_path, mode, target, action):
    write_file(tmp_path / "readable.xrb", sample_points(1))
    (tmp_path / "readable.xrb").chmod(0o444)
    (tmp_path / "locked").mkdir(mode=0o755)
    write_file(tmp_path / "locked" / "model.xrb", sample_points(1))
    (tmp_path / "locked" / "model.xrb").chmod(0o000)
    (tmp_path / "closed").mkdir(mode=0o555)
    path = str(tmp_path / target)
    as_user = {}
    if os.geteuid() == 0:
        as_user = {"user": 65534, "group": 65534}
        # The unprivileged user must reach the module in the build tree,
        # which a private folder (a clone in mktemp -d, say) does not allow.
        reach = subprocess.run([sys.executable, "-c", "import xrb"], capture_output=True, text=True,
                               env=os.environ, **as_user)
        if reach.returncode != 0:
            pytest.skip("an unprivileged user cannot import xrb from this build tree: "
                        + reach.stderr.strip().splitlines()[-1])
    done = subprocess.run([sys.executable, "-c", _NO_ACCESS, path, mode], capture_output=True, text=True,
                          env=os.environ, **as_user)
    assert done.returncode == 0, done.stderr
    number, filename, message = done.stdout.splitlines()
    assert (int(number), filename) == (errno.EACCES, path)
    assert message == f"cannot {action.format(repr(path))}: permission denied"


def test_a_foreign_file_is_a_format_error(path):
    path.write_bytes(b"not an XRB file" * 100)
    with pytest.raises(OSError) as caught:
        xrb.open(path)
    err = caught.value
    assert type(err) is xrb.FormatError and isinstance(err, xrb.Error)
    assert (err.errno, err.filename) == (errno.EINVAL, str(path))
    assert err.code == xrb.error_codes["KOR_FORMAT"]
    assert err.message == (f"{str(path)!r} is not an XRB file: it does not begin with an XRB header record; "
                           "give the path of an XRB file")
    assert err.detail == "not a korlib header record (bad signature)"


def test_import_without_numpy_says_so_first(tmp_path):
    # A numpy that cannot be imported, ahead of the real one on the path.
    fake = tmp_path / "numpy"
    fake.mkdir()
    (fake / "__init__.py").write_text("raise ImportError('numpy is broken here')\n")
    package = os.path.dirname(os.path.dirname(xrb.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), package]))
    done = subprocess.run([sys.executable, "-c", "import xrb"], capture_output=True, text=True, env=env)
    assert done.returncode != 0
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: xrb needs numpy, which the interpreter ")
    assert "cannot import" in last and "numpy is broken here" in last
