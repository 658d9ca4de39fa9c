"""One release number everywhere: the project's version is the one of the
libraries' file names and sonames, xrbtool --version, the pkg-config files,
the CMake package and xrb.__version__."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

VERSION = os.environ["XRB_VERSION"]
BUILD = pathlib.Path(os.environ["XRB_BUILD_DIR"])


def test_the_version_is_a_release_number():
    assert re.fullmatch(r"\d+\.\d+\.\d+", VERSION), VERSION


@pytest.mark.parametrize("library", os.environ["XRB_LIBRARIES"].split(os.pathsep))
def test_library_files_carry_the_version(library):
    real = pathlib.Path(library).resolve()
    assert real.name.endswith(".so." + VERSION), real
    major = VERSION.split(".")[0]
    soname = subprocess.run(["objdump", "-p", str(real)], capture_output=True, text=True, check=True).stdout
    assert re.search(rf"SONAME\s+\S+\.so\.{major}\n", soname), soname


@pytest.mark.parametrize("pc", ["korlib.pc", "xrblib.pc", "xrbbulk.pc"])
def test_pkg_config_files_carry_the_version(pc):
    lines = (BUILD / pc).read_text().splitlines()
    assert f"Version: {VERSION}" in lines


def test_cmake_package_carries_the_version():
    text = (BUILD / "xrblibConfigVersion.cmake").read_text()
    assert f'set(PACKAGE_VERSION "{VERSION}")' in text


def test_xrbtool_says_the_version():
    done = subprocess.run([os.environ["XRBTOOL"], "--version"], capture_output=True, text=True)
    assert done.returncode == 0
    assert done.stdout.startswith(f"xrbtool {VERSION}, xrblib {VERSION} built "), done.stdout
    # The library's registration with korlib keeps its own numbers, apart.
    assert done.stdout.rstrip().endswith("(registered as XRBLIB 100.0.1000)"), done.stdout


def test_python_package_says_the_version():
    path = os.environ.get("XRB_PYTHON_PATH")
    if not path:
        pytest.skip("the Python package is not built")
    done = subprocess.run([sys.executable, "-c", "import xrb; print(xrb.__version__)"], capture_output=True,
                          text=True, env=dict(os.environ, PYTHONPATH=path))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == VERSION
