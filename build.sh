#!/usr/bin/env bash
# One entry point for every job on a fresh Debian machine:
#   ./build.sh demo    build xrbtool only, write a sample file of 100,000 points, show it
#   ./build.sh test    build and run every test
#   ./build.sh reliability  the sanitizer suite and short fuzz runs
#   ./build.sh bench   the benchmark (writes docs/performance.md)
# Each job first installs the Debian packages it needs (as root with
# apt-get; otherwise it names them and stops).
# XRBLIB_JOBS: the number of parallel build and test jobs (default: one
# per core); XRBLIB_BUILD_DIR: the build folder (default: build).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${XRBLIB_BUILD_DIR:-$here/build}
jobs=${XRBLIB_JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "XRBLIB_JOBS must be a whole number of 1 or more, not '$jobs'" >&2
    exit 2
fi
export XRBLIB_JOBS=$jobs

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev python3 python3-dev pybind11-dev python3-numpy
          python3-pytest python3-matplotlib libhdf5-dev python3-pandas python3-dask
          python3-distributed python3-xarray python3-h5py python3-netcdf4 python3-meshio python3-vtk9
          python3-venv python3-pip python3-setuptools python3-wheel
          chromium clang-format git)
fuzz_packages=(clang libclang-rt-14-dev)
# What the demo needs: the tool and the libraries under it.
demo_packages=(cmake ninja-build g++ libcli11-dev nlohmann-json3-dev)
# The parts of the tree beside the libraries; the demo builds none of them.
parts=(TESTS PYTHON BENCH EXAMPLES)

need() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "== installing: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "These Debian packages are missing; install them first:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# configure ON|OFF: configures the build folder with every part of `parts`
# switched on or off.
configure() {
    local switches=()
    for part in "${parts[@]}"; do switches+=("-DXRBLIB_BUILD_$part=$1"); done
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${switches[@]}" >/dev/null
}

job=${1:-}
case "$job" in
    demo)
        need "${demo_packages[@]}"
        configure OFF
        cmake --build "$build" -j "$jobs" --target xrbtool
        sample=${2:-$here/sample.xrb}
        tool="$build/tools/xrbtool"
        "$tool" demo "$sample" --points 100000 --load-cases 12 --materials 4 --seed 1
        "$tool" info "$sample"
        "$tool" get "$sample" 1 1
        ;;
    test)
        need "${packages[@]}"
        configure ON
        cmake --build "$build" -j "$jobs"
        ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
        ;;
    reliability)
        need "${packages[@]}" "${fuzz_packages[@]}"
        if [ -x "$here/tests/reliability/ci.sh" ]; then
            "$here/tests/reliability/ci.sh"
        fi
        ;;
    bench)
        need "${packages[@]}" valgrind
        "$here/bench/run.sh"
        ;;
    *)
        echo "usage: ./build.sh demo [FILE] | test | reliability | bench" >&2
        exit 2
        ;;
esac
