"""`python3 -m pip install .`: the libraries, xrbtool and the package xrb,
built by CMake and installed into the active environment.

The build runs CMake underneath (the same build as ./build.sh, without the
tests, benchmarks and examples) and installs its runtime, tools and python
components into a staging folder laid out as the environment is: the
package goes where the environment's interpreter finds packages, the
shared libraries into its lib folder and xrbtool into its bin folder, and
the run paths CMake sets lead from each to the libraries. Nothing is
downloaded: the build needs the Debian packages ./build.sh names, and is
run offline with ``--no-build-isolation``.

XRBLIB_JOBS sets the parallel build jobs (default: one per core); CMake's
own environment variables (CMAKE_GENERATOR, CMAKE_CXX_COMPILER_LAUNCHER,
...) apply as usual.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent
# The CMake components the environment needs: the shared libraries, xrbtool
# and the package.
COMPONENTS = ("runtime", "tools", "python")
# The parts of the tree an installation does not need.
SKIPPED_PARTS = ("TESTS", "BENCH", "EXAMPLES", "FUZZ")


def project_version():
    """The release from CMakeLists.txt's project(), the one version of the
    libraries, xrbtool and the package."""
    text = (HERE / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*xrblib\s+VERSION\s+([0-9.]+)", text)
    if found is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


def package_dir_in_prefix():
    """Where this interpreter's environment keeps compiled packages,
    relative to its prefix ("lib/python3.11/site-packages" in a venv)."""
    return os.path.relpath(sysconfig.get_paths()["platlib"], sys.prefix)


def jobs():
    text = os.environ.get("XRBLIB_JOBS", "")
    if text:
        if not text.isdigit() or int(text) < 1:
            raise RuntimeError(f"XRBLIB_JOBS must be a whole number of 1 or more, not {text!r}")
        return text
    return str(os.cpu_count() or 2)


def run(command):
    print("xrb build:", " ".join(map(str, command)), flush=True)
    subprocess.run([str(c) for c in command], check=True)


class BuildWithCMake(build_py):
    """Builds the tree with CMake and puts what the environment gets into
    the wheel: the package into the wheel's own files, the libraries and
    xrbtool into its data (installed under the environment's prefix)."""

    def run(self):
        if shutil.which("cmake") is None:
            raise RuntimeError("building xrb needs cmake (on Debian: apt-get install cmake ninja-build g++)")
        build = pathlib.Path(self.build_lib).resolve().parent / "cmake"
        staging = build.parent / "staging"
        shutil.rmtree(staging, ignore_errors=True)
        python_dir = package_dir_in_prefix()
        configure = ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython3_EXECUTABLE={sys.executable}", f"-DCMAKE_INSTALL_PREFIX={staging}",
                     "-DCMAKE_INSTALL_LIBDIR=lib", "-DCMAKE_INSTALL_BINDIR=bin",
                     f"-DXRBLIB_PYTHON_INSTALL_DIR={python_dir}"]
        configure += [f"-DXRBLIB_BUILD_{part}=OFF" for part in SKIPPED_PARTS]
        if "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        run(configure)
        run(["cmake", "--build", build, "-j", jobs()])
        for component in COMPONENTS:
            run(["cmake", "--install", build, "--component", component])

        package = staging / python_dir / "xrb"
        if not (package / "__init__.py").is_file():
            raise RuntimeError(f"CMake built no Python package (is pybind11 installed for {sys.executable}?)")
        target = pathlib.Path(self.build_lib) / "xrb"
        shutil.rmtree(target, ignore_errors=True)
        shutil.copytree(package, target)

        # Installed under the environment's prefix: lib/ and bin/, where the
        # run paths of the package and of xrbtool look.
        # A wheel holds no symbolic links: the libraries under the names the
        # programs load them by (libxrblib.so.1).
        self.distribution.data_files = [
            ("lib", sorted(str(p) for p in (staging / "lib").iterdir() if re.search(r"\.so\.[0-9]+$", p.name))),
            ("bin", [str(staging / "bin" / "xrbtool")]),
        ]


class BinaryDistribution(Distribution):
    """A wheel for this platform and interpreter: the package holds a
    compiled extension."""

    def has_ext_modules(self):
        return True


# The build's own folder, away from the CMake build folders of the tree.
BUILD_BASE = "build-pip"
(HERE / BUILD_BASE).mkdir(exist_ok=True)

setup(
    version=project_version(),
    distclass=BinaryDistribution,
    cmdclass={"build_py": BuildWithCMake},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
