"""What holds outside one name and one process: an exclusive create, "a"
racing a creator, and a forked child's file."""

import os

import pytest

import xrb
from conftest import sample_points, write_file


def point_count(path):
    with xrb.open(path) as f:
        return f.point_count


def test_x_on_an_existing_file_is_file_exists_whatever_holds_it(path):
    write_file(path, sample_points(3))
    before = path.read_bytes()
    for holder in (None, "r", "r+"):
        f = xrb.open(path, holder) if holder else None
        try:
            with pytest.raises(xrb.FileExists) as caught:
                xrb.open(path, "x")
            assert isinstance(caught.value, FileExistsError)
            assert "elsewhere" not in str(caught.value)
        finally:
            if f is not None:
                f.close()
    assert path.read_bytes() == before


def test_a_on_a_new_file_creates_it_and_on_an_existing_one_appends(path):
    with xrb.open(path, "a") as f:
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
        f.append(sample_points(2))
    with xrb.open(path, "a") as f:
        f.append(sample_points(3, seed=5)[:1])
    assert point_count(path) == 3


def test_a_racing_a_creator_that_renames_files_in_never_truncates(tmp_path):
    # A child renames complete files of 5 points into the name and takes
    # them away again, as fast as it can, keeping another name of each; "a"
    # opens the name over and over meanwhile. No file the child made is ever
    # found cut: "a" opens an existing file in mode 2 (which refuses a file
    # of two names) and creates with an exclusive create, never in mode 3.
    path = tmp_path / "raced.xrb"
    image = write_file(tmp_path / "image.xrb", sample_points(5)).read_bytes()
    opens = 1500
    stop = tmp_path / "stop"
    child = os.fork()
    if child == 0:
        try:
            i = 0
            while not stop.exists() and i < 20000:
                staged, kept = tmp_path / f"s{i}", tmp_path / f"k{i}"
                staged.write_bytes(image)
                os.link(staged, kept)
                os.rename(staged, path)
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass
                i += 1
        finally:
            os._exit(0)
    closed = refused = 0
    try:
        for _ in range(opens):
            try:
                with xrb.open(path, "a") as f:
                    if f.mode == xrb.MODE_NEW:
                        f.parameters["LoadCaseTotal"] = 1
                        f.parameters["MaterialTotal"] = 1
                    f.append(sample_points(6, seed=9)[5:])
                closed += 1
            except xrb.Error:
                refused += 1
    finally:
        stop.touch()
        os.waitpid(child, 0)
    kept = sorted(tmp_path.glob("k*"))
    # A cut file holds fewer bytes than the 5 points (mode 3 leaves the one
    # point appended); an appended one more.
    cut = [k.name for k in kept if k.stat().st_size < len(image)]
    assert not cut, f"{len(cut)} of {len(kept)} files cut by 'a' ({closed} closed, {refused} refused)"
    assert kept and closed > 0


@pytest.mark.parametrize("mode", ["r+", "a", "w", "x"])
def test_a_forked_child_cannot_write_its_parents_file(path, mode):
    if mode in ("r+", "a"):
        write_file(path, sample_points(4))
    elif path.exists():
        path.unlink()
    f = xrb.open(path, mode)
    if mode in ("w", "x"):
        f.parameters["LoadCaseTotal"] = 1
        f.parameters["MaterialTotal"] = 1
    child = os.fork()
    if child == 0:
        status = 3
        try:
            try:
                if mode == "r+":
                    f.save()
                else:
                    f.append(sample_points(9, seed=4)[8:])
                status = 1
            except xrb.Error as e:
                status = 0 if "is a fork of it" in str(e) else 2
            try:
                f.close()
                status = status or 4
            except xrb.Error:
                pass
        finally:
            os._exit(status)
    _, status = os.waitpid(child, 0)
    assert os.WEXITSTATUS(status) == 0, "the child's change or close was not refused"
    if mode != "r+":
        f.append(sample_points(9, seed=4)[:2])
    f.close()
    expected = {"r+": 4, "a": 6, "w": 2, "x": 2}[mode]
    assert point_count(path) == expected


def run_report(*args):
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-m", "xrb.report", *map(str, args)], capture_output=True, text=True)


def test_the_report_never_writes_over_its_input_an_xrb_file_or_a_file_being_written(tmp_path):
    data = write_file(tmp_path / "rep.xrb", sample_points(3))
    other = write_file(tmp_path / "other.html", sample_points(2))  # an XRB file under a page's name
    link = tmp_path / "link.html"
    link.symlink_to(data)
    busy = tmp_path / "busy.html"
    busy.write_text("an older report")
    cases = [  # (output, exit status, what the refusal says, held open meanwhile in mode 2)
        (data, 2, "is not an HTML file name", None),
        (link, 1, "is the input file", None),
        (other, 1, "is an XRB file", None),
        (tmp_path / "rep.xrb-journal", 2, "is not an HTML file name", None),
        (busy, 1, "is open in another session", busy),
    ]
    for output, status, says, held in cases:
        before = {p: p.read_bytes() for p in (data, other, busy)}
        holder = None
        if held is not None:
            import fcntl

            holder = open(held, "rb")
            fcntl.flock(holder, fcntl.LOCK_EX)  # as a writing session holds it
        try:
            done = run_report(data, "-o", output)
        finally:
            if holder is not None:
                holder.close()
        assert done.returncode == status and says in done.stderr, (output, done.stderr)
        assert {p: p.read_bytes() for p in (data, other, busy)} == before, output
    assert not (tmp_path / "rep.xrb-journal").exists()
    done = run_report(data, "-o", busy)
    assert done.returncode == 0, done.stderr
    assert busy.read_text(encoding="utf-8").startswith("<!DOCTYPE html>")


def test_the_report_meets_a_live_session_of_the_library(tmp_path):
    data = write_file(tmp_path / "rep.xrb", sample_points(3))
    written = tmp_path / "written.html"  # an XRB file under a page's name
    write_file(written, sample_points(2))
    with xrb.open(written, "a") as session:
        session.append(sample_points(5, seed=3)[:1])
        done = run_report(data, "-o", written)
        assert done.returncode == 1 and "is open in another session" in done.stderr, done.stderr
    assert point_count(written) == 3


def test_the_mesh_door_never_writes_over_its_inputs_or_an_xrb_file(tmp_path):
    meshio = pytest.importorskip("meshio")
    import subprocess
    import sys

    data = write_file(tmp_path / "model.xrb", sample_points(3))
    mesh = tmp_path / "mesh.vtu"
    meshio.Mesh([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], [("triangle", [[0, 1, 2]])]).write(mesh)
    other = write_file(tmp_path / "other.vtu", sample_points(2))  # an XRB file under a mesh's name
    link = tmp_path / "link.vtu"
    link.symlink_to(data)
    for out, says in ((link, "is the input file"), (other, "is an XRB file")):
        before = out.read_bytes()
        done = subprocess.run([sys.executable, "-m", "xrb.mesh", data, mesh, out], capture_output=True, text=True)
        assert done.returncode == 1 and says in done.stderr, done.stderr
        assert out.read_bytes() == before
