"""A file that cannot be read raises the same OSError classes at every
entry point that takes its path, with the file's name and words a user
can act on."""

import ast
import errno
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

import xrb
from conftest import sample_histograms, sample_points, write_file
from file_entry_points import CONTENT_READERS, ENTRY_POINTS


def _good(folder):
    return write_file(folder / "good.xrb", sample_points(20), sample_histograms(20))


def _missing(folder):
    return folder / "missing.xrb"


def _directory(folder):
    (folder / "folder.xrb").mkdir()
    return folder / "folder.xrb"


def _rewritten(change):
    def make(folder):
        data = bytearray(_good(folder).read_bytes())
        change(data)
        target = folder / "changed.xrb"
        target.write_bytes(bytes(data))
        return target
    return make


def _truncate(data):
    del data[300:]


def _foreign(data):
    data[:] = b"%PDF-1.7 not a fatigue file\n" * 40


def _damage_header(data):
    data[40] ^= 0xFF


# kind: (make the file, exception class, the OSError class it is, errno,
# words the message holds).
KINDS = {
    "missing": (_missing, xrb.NoSuchFile, FileNotFoundError, errno.ENOENT, "no such file or directory"),
    "directory": (_directory, xrb.IsADirectory, IsADirectoryError, errno.EISDIR, "is a directory"),
    "truncated": (_rewritten(_truncate), xrb.FormatError, OSError, errno.EINVAL, "xrbtool recover"),
    "foreign": (_rewritten(_foreign), xrb.FormatError, OSError, errno.EINVAL, "is not an XRB file"),
    "damaged": (_rewritten(_damage_header), xrb.FormatError, OSError, errno.EINVAL, "checksum"),
}

# The salvage walk is made for damaged files: only the file system refuses it.
CASES = [(kind, entry) for kind in KINDS for entry in ENTRY_POINTS
         if entry in CONTENT_READERS or kind in ("missing", "directory")]


@pytest.mark.parametrize("kind, entry", CASES)
def test_every_entry_point_raises_the_kind_of_open(tmp_path, kind, entry):
    make, cls, base, number, words = KINDS[kind]
    good = _good(tmp_path)
    target = make(tmp_path)
    with pytest.raises(base) as caught:
        ENTRY_POINTS[entry](target, good, tmp_path / "out.xrb")
    err = caught.value
    assert type(err) is cls and isinstance(err, xrb.Error)
    assert (err.errno, err.filename) == (number, str(target))
    text = str(err)
    assert words in text and repr(str(target)) in text
    # korlib's function is kept, out of the user's message.
    assert err.function and err.function not in text and "code" not in text


def test_the_salvage_walk_reads_damaged_files(tmp_path):
    good = _good(tmp_path)
    for kind in ("truncated", "foreign", "damaged"):
        target = KINDS[kind][0](tmp_path)
        kept, stopped, reason = xrb.recover(target, tmp_path / f"{kind}.out.xrb")
        assert kept >= 0 and stopped >= 0 and reason, kind
    assert good.exists()


def test_format_error_keeps_the_detail_and_pickles(tmp_path):
    target = _rewritten(_truncate)(tmp_path)
    with pytest.raises(xrb.FormatError) as caught:
        xrb.open(target)
    err = caught.value
    assert err.strerror == os.strerror(errno.EINVAL)
    assert err.code == xrb.error_codes["KOR_FORMAT"]
    assert err.detail and err.detail in str(err)
    assert f"xrbtool recover {target}" in str(err)
    import pickle

    again = pickle.loads(pickle.dumps(err))
    assert type(again) is xrb.FormatError
    assert (again.filename, again.detail, again.message, again.errno) == (err.filename, err.detail, err.message,
                                                                         err.errno)


def _damage_histogram(data):
    # The first record's histogram, behind the header record and the
    # record of 62 bytes.
    data[512 + 62 + 4] ^= 0x5A


@pytest.mark.parametrize("read", [
    lambda f: f.histogram_cells(),
    lambda f: f.histogram_array(),
    lambda f: f.point(int(sample_points(20)[0]["NodeNumber"]), int(sample_points(20)[0]["ElementNumber"])),
])
def test_damage_found_after_the_open_names_the_file(tmp_path, read):
    target = _rewritten(_damage_histogram)(tmp_path)
    with xrb.open(target) as f:
        with pytest.raises(xrb.FormatError) as caught:
            read(f)
    assert caught.value.filename == str(target)
    assert "xrbtool recover" in str(caught.value)


def test_fatigue_input_errors_stay_plain(tmp_path):
    # A bad curve is the caller's mistake, whatever the file.
    import xrb.fatigue as fat

    with pytest.raises(xrb.Error) as caught:
        fat.damage(_good(tmp_path), fat.Curve(2000.0, 0.15))
    assert not isinstance(caught.value, OSError)
    assert "b1" in caught.value.message


_AS_USER = {"user": 65534, "group": 65534} if os.geteuid() == 0 else {}


def test_unreadable_files_raise_permission_error_everywhere():
    # As root every access is granted: the calls run as an unprivileged
    # user, in a folder that user can reach.
    helper = pathlib.Path(__file__).with_name("file_entry_points.py")
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        os.chmod(folder, 0o777)
        good = _good(folder)
        good.chmod(0o644)
        locked = write_file(folder / "locked.xrb", sample_points(3))
        locked.chmod(0o000)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(helper.parent), os.environ.get("PYTHONPATH", "")]))
        reach = subprocess.run([sys.executable, "-c", "import xrb, xrb.dask"], capture_output=True, text=True,
                               env=env, **_AS_USER)
        if reach.returncode != 0:
            pytest.skip("an unprivileged user cannot import xrb from this build tree: "
                        + reach.stderr.strip().splitlines()[-1])
        done = subprocess.run([sys.executable, str(helper), str(locked), str(good), str(folder / "out.xrb")],
                              capture_output=True, text=True, env=env, **_AS_USER)
    assert done.returncode == 0, done.stderr
    seen = dict(line.split("\t") for line in done.stdout.splitlines())
    assert set(seen) == set(ENTRY_POINTS)
    for entry, text in seen.items():
        got = ast.literal_eval(text)
        assert got is not None, entry
        name, number, filename, message, function, is_os_error = got
        assert (name, number, filename, is_os_error) == ("NoAccess", errno.EACCES, str(locked), True), entry
        assert "permission denied" in message and function not in message, entry
