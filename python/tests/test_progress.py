"""The progress bar: drawn on a terminal only, by damage_many, the report
and xrb.mesh."""

import io
import os
import pty
import subprocess
import sys

import numpy as np
import pytest

from conftest import sample_histograms, sample_points, write_file
from xrb._progress import Progress


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_the_bar_draws_on_a_terminal_only():
    tty = Terminal()
    with Progress("damage", 3, stream=tty, interval=0.0) as bar:
        for _ in range(3):
            bar.advance()
    text = tty.getvalue()
    assert "\rdamage [" + " " * 30 + "]   0% 0/3" in text
    assert "\rdamage [" + "#" * 10 + " " * 20 + "]  33% 1/3" in text
    assert "\rdamage [" + "#" * 30 + "] 100% 3/3" in text
    assert text.endswith("\r\033[K")
    plain = io.StringIO()
    with Progress("damage", 3, stream=plain, interval=0.0) as bar:
        bar.advance(3)
    assert plain.getvalue() == ""


def test_damage_many_draws_its_tasks(tmp_path, monkeypatch):
    pytest.importorskip("dask")
    import xrb.fatigue as fat

    paths = [write_file(tmp_path / f"{i}.xrb", sample_points(6, seed=i), sample_histograms(6)) for i in range(3)]
    curve = fat.Curve(400, -0.2)
    for scheduler in ("threads", "synchronous"):
        tty = Terminal()
        monkeypatch.setattr(sys, "stderr", tty)
        many = fat.damage_many(paths, curve, rows_per_partition=2, scheduler=scheduler, correction="none")
        monkeypatch.undo()
        assert [m.tolist() for m in many] == [fat.damage(p, curve, correction="none").tolist() for p in paths]
        text = tty.getvalue()
        assert "\rdamage [" in text and "] 100% 9/9" in text, (scheduler, text)
        assert text.endswith("\r\033[K")


def on_terminal(*args):
    """Runs python3 -m args with stderr on a pseudo-terminal; its output."""
    leader, follower = pty.openpty()
    try:
        done = subprocess.run([sys.executable, "-m", *map(str, args)], stderr=follower, stdout=subprocess.PIPE,
                              timeout=300)
        os.close(follower)
        follower = None
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)
    return done.returncode, b"".join(chunks).decode("utf-8", "replace")


def test_report_and_mesh_draw_on_a_terminal(tmp_path):
    meshio = pytest.importorskip("meshio")
    path = write_file(tmp_path / "a.xrb", {"NodeNumber": [1, 2, 3], "MaxStress": [1.0, 2.0, 3.0]},
                      [np.ones((2, 2))] * 3)
    code, text = on_terminal("xrb.report", path, "-o", tmp_path / "a.html")
    assert code == 0, text
    assert "report [" in text and "] 100% 5/5" in text, text
    meshio.Mesh(np.zeros((3, 3)), [("vertex", np.arange(3)[:, None])]).write(tmp_path / "m.vtu")
    code, text = on_terminal("xrb.mesh", path, tmp_path / "m.vtu", tmp_path / "out.vtu", "--fields", "MaxStress")
    assert code == 0, text
    assert "xrb.mesh [" in text and "] 100% 4/4" in text, text

