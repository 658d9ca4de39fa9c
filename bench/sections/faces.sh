#!/usr/bin/env bash
# The faces over the library (xarray engine, histogram_array, the report)
# on hostile files, and the xarray engine's open against the records'
# read (bench/faces_bench.py). Prints its part of docs/performance.md (see
# bench/README.md, "Sections").
set -euo pipefail
script=$BENCH_ROOT/bench/faces_bench.py
tool=$BENCH_BUILD/tools/xrbtool
helper=$BENCH_BUILD/tests/tools/xrb_make_files
[ -f "$script" ] && [ -x "$tool" ] && [ -x "$helper" ] && [ -d "$BENCH_BUILD/python/xrb" ] || exit 0
python=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' "$BENCH_BUILD/CMakeCache.txt" 2>/dev/null | head -1)
python=${python:-python3}
points=1000000 runs=3
[ "$BENCH_QUICK" = 1 ] && points=100000 runs=1
echo "### The faces on hostile files"
echo
echo "\`PYTHONPATH=build/python $python bench/faces_bench.py --points $points --runs $runs\`:"
echo
PYTHONPATH=$BENCH_BUILD/python MPLBACKEND=Agg "$python" "$script" --xrbtool "$tool" --make-files "$helper" \
  --points $points --runs $runs --dir "$BENCH_DATA/faces"
