#!/usr/bin/env bash
# fuzz/run.sh SECONDS [HARNESS...]
#
# Builds the libFuzzer harnesses (preset "fuzz", in build-fuzz or
# $XRBLIB_FUZZ_BUILD_DIR), writes the seed corpora, and runs every harness
# (reader, dataset, histogram, header; or the ones named) for SECONDS, all
# at once, one core each. Each keeps a growing corpus in fuzz/corpus-NAME/;
# inputs that crash go to fuzz/artifacts/NAME/. Logs and a summary of
# executions, coverage and findings go to fuzz/logs/<SECONDS>s-<time>/.
# Exits 1 when any harness found something.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [HARNESS...]}
shift
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(reader dataset histogram header)
build=${XRBLIB_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${XRBLIB_JOBS:-$(nproc 2>/dev/null || echo 2)}

quiet() {  # runs a command, showing its output only when it fails
    local out
    if ! out=$("$@" 2>&1); then
        printf '%s\n' "$out" | tail -40 >&2
        return 1
    fi
}
if [ ! -f "$build/CMakeCache.txt" ]; then
    quiet cmake -S "$root" -B "$build" --preset fuzz
fi
quiet cmake --build "$build" --target fuzz_all -j "$jobs"

seeds="$build/fuzz/seeds"
rm -rf "$seeds"
"$build/fuzz/xrb_make_seeds" "$seeds" >/dev/null
for h in "${harnesses[@]}"; do
    mkdir -p "$seeds/$h"
    # Regression inputs seed their harness too.
    find "$root/tests/reliability/regressions" -type f -name "$h-*" -exec cp {} "$seeds/$h/" \; 2>/dev/null || true
done

stamp=$(date -u +%Y%m%dT%H%M%SZ)
logs="$here/logs/${seconds}s-$stamp"
mkdir -p "$logs"
pids=()
for h in "${harnesses[@]}"; do
    mkdir -p "$here/corpus-$h" "$here/artifacts/$h"
    "$build/fuzz/fuzz_$h" "$here/corpus-$h" "$seeds/$h" \
        -max_total_time="$seconds" -print_final_stats=1 -dict="$here/xrb.dict" \
        -max_len=65536 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
        -artifact_prefix="$here/artifacts/$h/" >"$logs/$h.log" 2>&1 &
    pids+=($!)
done

failed=0
summary="$logs/summary.tsv"
printf 'harness\tseconds\texecutions\texec_per_second\tcoverage\tfeatures\tcorpus\tfindings\tstatus\n' >"$summary"
for i in "${!harnesses[@]}"; do
    h=${harnesses[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    log="$logs/$h.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | awk '{print $2}')
    ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | awk '{print $2}')
    corpus=$(find "$here/corpus-$h" -type f | wc -l)
    findings=$(grep -cE '^==[0-9]+==ERROR|^SUMMARY: |invariant broken|deadly signal|ERROR: libFuzzer' "$log" || true)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$h" "$seconds" "${execs:-0}" "${rate:-0}" "${cov:-0}" \
        "${ft:-0}" "$corpus" "$findings" "$status" >>"$summary"
    if [ "$status" -ne 0 ]; then
        failed=1
        echo "== $h: exit $status; see $log and $here/artifacts/$h/" >&2
        grep -E 'ERROR|SUMMARY|invariant broken' "$log" | head -5 >&2 || true
    fi
done
column -t -s $'\t' "$summary" 2>/dev/null || cat "$summary"
echo "logs: $logs"
exit $failed
