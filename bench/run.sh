#!/usr/bin/env bash
# Builds xrbbench in a Release tree, runs every workload, profiles create and
# sequential read of 10^5 points with callgrind, and rewrites
# docs/performance.md from the output.
#
#   bench/run.sh                 the full run (N = 10^4, 10^5, 10^6)
#   bench/run.sh --quick         N = 10^4 and 10^5, 3 runs (a first look)
#   bench/run.sh --no-profile    skip the callgrind part
#   bench/run.sh -- ARGS...      pass ARGS on to xrbbench
#
# Environment: BUILD_DIR (default build-bench), BENCH_DATA (where the files
# go, default BUILD_DIR/bench-data), DOC (default docs/performance.md).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
data=${BENCH_DATA:-$build/bench-data}
doc=${DOC:-$root/docs/performance.md}
notes=$root/bench/performance-notes.md
profile=1
load_at_start=$(cut -d" " -f1-3 /proc/loadavg)
args=()
shown_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) args+=(--sizes 10000,100000 --runs 3); shown_args+=(--quick); shift ;;
    --no-profile) profile=0; shown_args+=(--no-profile); shift ;;
    --) shift; args+=("$@"); shown_args+=(-- "$@"); break ;;
    *) echo "usage: bench/run.sh [--quick] [--no-profile] [-- xrbbench arguments]" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXRBLIB_BUILD_BENCH=ON -DXRBLIB_BUILD_TESTS=OFF \
  -DXRBLIB_BUILD_PYTHON=OFF -DXRBLIB_BUILD_EXAMPLES=OFF -DXRBLIB_BUILD_TOOLS=OFF -DXRBLIB_BUILD_FUZZ=OFF >/dev/null
ninja -C "$build" xrbbench
exe=$build/bench/xrbbench
rm -rf "$data"
mkdir -p "$data"

tables=$(mktemp)
trap 'rm -f "$tables"' EXIT
echo "== xrbbench ${args[*]:-}" >&2
"$exe" --dir "$data" --markdown "$tables" "${args[@]}" >/dev/null || status=$?
status=${status:-0}

# The first $1 function lines of callgrind_annotate, with shorter names.
top_functions() {
  awk -v max="$1" '/file:function/ {hdr = 1; next} hdr && /^-+$/ {go = 1; next}
                   go && NF > 0 && !/below main|__libc_start_main|0x0000|:main \[|xrbbench_profiled_/ {
                     print; if (++k == max) exit}' |
    sed -E 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g;
            s/std::basic_string_view<char, std::char_traits<char> >/std::string_view/g;
            s/\(anonymous namespace\)/(anon)/g; s/^([ 0-9,]+\([ 0-9.]+%\))  [^:]*:/\1  /;
            s#\[[^]]*/([^/]*)\]$#[\1]#'
}

profile_section() {
  local n=100000
  local prof=$data/profile
  mkdir -p "$prof"
  if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed; no profile."
    return
  fi
  echo "Instruction counts (Ir) from callgrind, xrblib used as in the benchmark, N = 10^5, counted only"
  echo "inside the measured call (\`--toggle-collect\`). Self cost per function, the top 15, then the"
  echo "inclusive cost of the top 20 (what each call costs with everything it calls)."
  echo
  for work in create read; do
    local out=$prof/$work.callgrind
    if [ $work = read ]; then
      "$exe" --only create --keep --contender xrblib --n $n --dir "$prof" >/dev/null
      valgrind --tool=callgrind --toggle-collect=xrbbench_profiled_read --callgrind-out-file="$out" \
        "$exe" --only read --reuse --contender xrblib --n $n --dir "$prof" >/dev/null 2>&1
    else
      valgrind --tool=callgrind --toggle-collect=xrbbench_profiled_create --callgrind-out-file="$out" \
        "$exe" --only create --contender xrblib --n $n --dir "$prof" >/dev/null 2>&1
    fi
    local floor_out=$prof/$work-floor.callgrind
    if [ $work = read ]; then
      "$exe" --only create --keep --contender floor --n $n --dir "$prof" >/dev/null
      valgrind --tool=callgrind --toggle-collect=xrbbench_profiled_read --callgrind-out-file="$floor_out" \
        "$exe" --only read --reuse --contender floor --n $n --dir "$prof" >/dev/null 2>&1
    else
      valgrind --tool=callgrind --toggle-collect=xrbbench_profiled_create --callgrind-out-file="$floor_out" \
        "$exe" --only create --contender floor --n $n --dir "$prof" >/dev/null 2>&1
    fi
    local total floor_total
    total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",","",$1); print $1; exit}')
    floor_total=$(callgrind_annotate "$floor_out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",","",$1); print $1; exit}')
    local title="Create (write 10^5 points and close)"
    [ $work = read ] && title="Sequential read of 10^5 points"
    echo "### $title"
    echo
    awk -v t="$total" -v f="$floor_total" -v n=$n 'BEGIN {
      printf "xrblib: %d Ir in all, %.0f Ir per point; the floor: %d Ir, %.0f Ir per point (%.1f times fewer).\n\n",
             t, t / n, f, f / n, (f > 0 ? t / f : 0) }'
    echo '```'
    callgrind_annotate --threshold=100 "$out" 2>/dev/null | top_functions 15
    echo '```'
    echo
    echo "Inclusive:"
    echo
    echo '```'
    callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null | top_functions 20
    echo '```'
    echo
  done
  rm -rf "$prof"
}

{
  echo "# Performance"
  echo
  echo "What xrblib costs against the floor (the same bytes moved with plain POSIX calls in large"
  echo "blocks, lookups through a sorted array and one positioned read per point) and against HDF5"
  echo "(the distribution's C library, one point per call and in chunk-sized batches). Every contender"
  echo "handles the same data from one deterministic generator, and every value read back is checked"
  echo "against the generator's checksum. bench/README.md describes the data and the contenders."
  echo
  echo "This file is written by \`bench/run.sh${shown_args[*]:+ ${shown_args[*]}}\`; rerun it to refresh every figure."
  echo
  echo "## Machine"
  echo
  echo "- $(nproc) cores seen by the process; CPU: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
  echo "- memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "- kernel $(uname -r); $(${CXX:-c++} --version | head -1)"
  echo "- HDF5 $(dpkg-query -W -f '${Version}' libhdf5-dev 2>/dev/null || echo '(version unknown)')"
  echo "- load average at the start: $load_at_start (the machine is shared; figures are medians)"
  echo "- source: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown), $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "## Results"
  echo
  cat "$tables"
  echo
  if [ $profile = 1 ]; then
    echo "## Profile"
    echo
    profile_section
  fi
  if [ -f "$notes" ]; then
    echo
    cat "$notes"
  fi
} >"$doc.tmp"
mv "$doc.tmp" "$doc"
rm -rf "$data"
echo "wrote $doc" >&2
exit "$status"
