"""`python3 -m pip install --no-build-isolation .` from a clean copy of the
source tree into a fresh virtual environment (made with
--system-site-packages, offline): the package and xrbtool work there, from
the environment alone, and pip removes them again."""
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# What a clean copy of the tree leaves out: the build folders and what the
# tests and tools leave behind (as .gitignore names them).
LEFT_AT_ROOT = ("build*", "out", "sample.xrb", ".git")
LEFT_ANYWHERE = ("__pycache__", "*.pyc")
LEFT_IN = {"fuzz": ("corpus*", "artifacts", "logs"), "tests/reliability": ("report",)}


def left_out(folder, names):
    where = pathlib.Path(folder).resolve().relative_to(ROOT).as_posix()
    patterns = LEFT_ANYWHERE + (LEFT_AT_ROOT if where == "." else LEFT_IN.get(where, ()))
    return shutil.ignore_patterns(*patterns)(folder, names)

# Run by the environment's interpreter, from a folder outside the tree.
USE = textwrap.dedent("""
    import sys, warnings
    import numpy as np
    import xrb
    assert xrb.__file__.startswith(sys.prefix), xrb.__file__
    points = np.zeros(3, dtype=xrb.point_dtype)
    points["NodeNumber"] = [1, 2, 3]
    points["MaxStress"] = [210.5, 180.0, 99.0]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with xrb.open("installed.xrb", "w") as f:
            f.parameters["LoadCaseTotal"] = 1
            f.parameters["MaterialTotal"] = 1
            f.parameters["StressUnits"] = "ksi"
            f.append(points, [np.ones((4, 2))] * 3)
    with xrb.open("installed.xrb") as f:
        assert f.partial == 0 and f.parameters["StressUnits"] == "2: KSI"
        assert list(f.points()["NodeNumber"]) == [1, 2, 3]
    import importlib.metadata as metadata
    assert [e.name for e in metadata.entry_points(group="xarray.backends") if e.value.startswith("xrb.")] == ["xrb"]
    print(xrb.__version__)
""")


def project_version():
    for line in (ROOT / "CMakeLists.txt").read_text().splitlines():
        if line.startswith("project(xrblib VERSION "):
            return line.split()[2]
    raise AssertionError("no project version in CMakeLists.txt")


def clean_environment(work):
    """The environment of the test's commands: nothing of the build tree on
    the paths, and a compiler cache (when there is one) keyed to the copy's
    folder, so that later runs of this test build faster without sharing
    anything with the tree's own build."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "XRBTOOL", "XRB_PROBE", "VIRTUAL_ENV", "PYTHONHOME")}
    env.setdefault("XRBLIB_JOBS", "4")
    if shutil.which("ccache") and "CCACHE_DIR" in env:
        env.update(CMAKE_C_COMPILER_LAUNCHER="ccache", CMAKE_CXX_COMPILER_LAUNCHER="ccache", CCACHE_BASEDIR=str(work))
    return env


def test_pip_installs_the_package_and_xrbtool_into_a_fresh_environment(tmp_path):
    python = os.environ.get("XRB_PIP_PYTHON", sys.executable)
    work = tmp_path / "work"
    source = work / "xrblib"
    shutil.copytree(ROOT, source, ignore=left_out, symlinks=True)
    venv = work / "venv"
    env = clean_environment(work)
    subprocess.run([python, "-m", "venv", "--system-site-packages", venv], check=True, env=env)
    interpreter = venv / "bin" / "python"
    # Before the install the environment has no xrb of its own.
    before = subprocess.run([interpreter, "-c", "import xrb"], cwd=work, env=env, capture_output=True, text=True)
    assert before.returncode != 0 and "No module named 'xrb'" in before.stderr

    done = subprocess.run([interpreter, "-m", "pip", "install", "--no-build-isolation", "--no-index", "."],
                          cwd=source, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]

    # Deleting the copy proves that nothing the environment uses stays in it.
    shutil.rmtree(source)
    run_dir = work / "elsewhere"
    run_dir.mkdir()
    used = subprocess.run([interpreter, "-c", USE], cwd=run_dir, env=env, capture_output=True, text=True)
    assert used.returncode == 0, used.stderr
    assert used.stdout.strip() == project_version()

    tool = venv / "bin" / "xrbtool"
    assert tool.is_file()
    info = subprocess.run([tool, "info", "installed.xrb"], cwd=run_dir, env=env, capture_output=True, text=True)
    assert info.returncode == 0, info.stderr
    assert "complete" in info.stdout
    version = subprocess.run([tool, "--version"], env=env, capture_output=True, text=True, check=True)
    assert version.stdout.startswith(f"xrbtool {project_version()}, xrblib {project_version()}")
    # Found through its run path in the environment, not a system library.
    libraries = subprocess.run(["ldd", tool], env=env, capture_output=True, text=True, check=True).stdout
    assert f"{venv}/bin/../lib/libxrblib.so.1" in libraries, libraries

    removed = subprocess.run([interpreter, "-m", "pip", "uninstall", "-y", "xrb"], env=env, capture_output=True,
                             text=True)
    assert removed.returncode == 0, removed.stderr
    assert not tool.exists() and not (venv / "lib" / "libxrblib.so.1").exists()
    after = subprocess.run([interpreter, "-c", "import xrb"], cwd=run_dir, env=env, capture_output=True, text=True)
    assert after.returncode != 0
