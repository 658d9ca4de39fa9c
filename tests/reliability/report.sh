#!/usr/bin/env bash
# tests/reliability/report.sh: rewrites docs/reliability.md.
#
# Builds and runs the reliability tests of the asan preset (damage, faults,
# kills, hostile counts) and the concurrency tests of the tsan preset with
# their figures on, then writes the document from those figures, from the
# longest fuzz run in fuzz/logs/ (make one with fuzz/run.sh SECONDS). What
# the runs found is kept by hand in tests/reliability/README.md.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
jobs=${XRBLIB_JOBS:-$(nproc 2>/dev/null || echo 2)}
figures="$root/tests/reliability/report"
rm -rf "$figures"
mkdir -p "$figures"
status=0

cmake --preset asan >/dev/null
cmake --build build-asan --target reliability_tests reliability_hostile_tests -j "$jobs" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for program in reliability_tests reliability_hostile_tests; do
    XRB_RELIABILITY_REPORT_DIR="$figures" "build-asan/tests/reliability/$program" >"$figures/$program.log" 2>&1 ||
        { status=1; echo "$program failed; see $figures/$program.log" >&2; }
done

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" >/dev/null
if XRB_RELIABILITY_REPORT_DIR="$figures" TSAN_OPTIONS=halt_on_error=1 \
    build-tsan/tests/reliability/reliability_concurrency_tests >"$figures/concurrency.log" 2>&1; then
    tsan="no report ($(grep -c '^\[       OK \]' "$figures/concurrency.log") tests passed)"
else
    status=1
    tsan="FAILED, $(grep -c 'WARNING: ThreadSanitizer' "$figures/concurrency.log" || true) reports (see the log)"
fi

# The peak memory of the tools and of a Python open on hostile descriptions,
# in the default build (the sanitizers' own memory would hide it).
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" >/dev/null
XRB_RELIABILITY_REPORT_DIR="$figures" ctest --preset default -R '^tools\.memory$' >"$figures/memory.log" 2>&1 ||
    { status=1; echo "the memory test failed; see $figures/memory.log" >&2; }

sample_bytes=$(awk -F'\t' '$1 == "byte inverted" { n += $3 } END { print n }' "$figures/damage_flips.tsv")
{
    printf 'date\t%s\n' "$(date -u +%Y-%m-%d)"
    printf 'commit\t%s\n' "$(git rev-parse --short HEAD)"
    printf 'tsan\t%s\n' "$tsan"
    printf 'sample_bytes\t%s\n' "$sample_bytes"
} >"$figures/run.tsv"

python3 "$root/tests/reliability/report.py" "$figures" "$root/fuzz/logs" "$root/docs/reliability.md"
echo "wrote docs/reliability.md"
exit $status
