"""Shared fixtures of the xrbtool tests: the programs under test and the
files they run on.

CTest passes the programs in the environment: XRBTOOL (the tool) and
XRB_MAKE_FILES (the helper that writes the files `xrbtool demo` cannot).
"""
import json
import os
import subprocess

import pytest


def _program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.exit(f"{variable} is not set: run these tests through ctest", returncode=2)
    return path


class Result:
    def __init__(self, completed):
        self.rc = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr

    def json(self):
        return json.loads(self.out)

    def __repr__(self):
        return f"rc={self.rc}\nstdout:\n{self.out}\nstderr:\n{self.err}"


@pytest.fixture(scope="session")
def xrbtool():
    tool = _program("XRBTOOL")

    def run(*args):
        completed = subprocess.run([tool, *map(str, args)], capture_output=True, text=True, timeout=300)
        return Result(completed)

    return run


@pytest.fixture(scope="session")
def xrbtool_path():
    return _program("XRBTOOL")


@pytest.fixture(scope="session")
def make_files():
    helper = _program("XRB_MAKE_FILES")

    def run(*args):
        subprocess.run([helper, *map(str, args)], check=True, timeout=120)

    return run


@pytest.fixture(scope="session")
def files(tmp_path_factory, xrbtool, make_files):
    """The test files, written once per session."""
    d = tmp_path_factory.mktemp("files")
    paths = {name: d / f"{name}.xrb" for name in
             ("demo", "demo_same", "demo_other", "known", "partial", "rules", "unclosed",
              "close_a", "close_b", "apart_a", "apart_b", "empty")}
    for name, args in (("demo", ("--points", 60, "--seed", 7)),
                       ("demo_same", ("--points", 60, "--seed", 7)),
                       ("demo_other", ("--points", 60, "--seed", 8)),
                       ("empty", ("--points", 0))):
        result = xrbtool("demo", paths[name], *args)
        assert result.rc == 0, result
    for kind in ("known", "partial", "rules", "unclosed"):
        make_files(kind, paths[kind])
    make_files("close", paths["close_a"], paths["close_b"])
    make_files("apart", paths["apart_a"], paths["apart_b"])
    paths["missing"] = d / "missing.xrb"
    return paths


def damaged_copy(source, target, offset=None, truncate=None):
    """A copy of `source` with the byte at `offset` inverted, or cut to
    `truncate` bytes; a negative offset counts from the end."""
    data = bytearray(source.read_bytes())
    if offset is not None:
        data[offset] ^= 0xFF
    if truncate is not None:
        data = data[:truncate]
    target.write_bytes(bytes(data))
    return target
