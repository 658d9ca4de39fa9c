#!/usr/bin/env bash
# The reliability suite of CI (./build.sh reliability):
#   1. preset asan: the whole test suite under AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   2. preset tsan: the concurrency tests under ThreadSanitizer;
#   3. preset fuzz: the harnesses over their seeds and regression inputs, then
#      each harness fuzzing for XRBLIB_FUZZ_SECONDS (60) seconds, all at once.
# Every stage runs; the script exits 1 when any of them failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
jobs=${XRBLIB_JOBS:-$(nproc 2>/dev/null || echo 2)}
seconds=${XRBLIB_FUZZ_SECONDS:-60}
failed=()

stage() {
    local name=$1
    shift
    local begin=$SECONDS
    echo "== $name"
    if "$@"; then
        echo "== $name: passed in $((SECONDS - begin)) s"
    else
        echo "== $name: FAILED after $((SECONDS - begin)) s"
        failed+=("$name")
    fi
}

configure() { cmake --preset "$1" >/dev/null; }

asan() {
    configure asan && cmake --build --preset asan -j "$jobs" &&
        ctest --preset asan -j "$jobs"
}

tsan() {
    configure tsan && cmake --build --preset tsan -j "$jobs" &&
        ctest --preset tsan -j "$jobs"
}

fuzz() {
    configure fuzz && cmake --build --preset fuzz -j "$jobs" &&
        ctest --preset fuzz -j "$jobs" &&
        XRBLIB_FUZZ_BUILD_DIR="$root/build-fuzz" "$root/fuzz/run.sh" "$seconds"
}

stage "asan: whole test suite" asan
stage "tsan: concurrency tests" tsan
stage "fuzz: seeds, regressions and ${seconds} s per harness" fuzz

if [ ${#failed[@]} -ne 0 ]; then
    printf '== reliability suite failed: %s\n' "${failed[@]}"
    exit 1
fi
echo "== reliability suite passed"
