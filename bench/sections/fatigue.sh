#!/usr/bin/env bash
# The damage of every point against the bulk read of the same file
# (bench/fatigue_bench), and xrb.fatigue.damage_many over many files in dask
# worker processes (bench/fatigue_dask.py). Prints its part of
# docs/performance.md (see bench/README.md, "Sections").
set -euo pipefail
exe=$BENCH_BUILD/bench/fatigue_bench
[ -x "$exe" ] || exit 0
n=1000000 runs=5
[ "$BENCH_QUICK" = 1 ] && n=100000 runs=3
echo "### Fatigue damage"
echo
echo "\`build/bench/fatigue_bench --n $n --runs $runs\` (Release build):"
echo
"$exe" --n $n --runs $runs --dir "$BENCH_DATA"

script=$BENCH_ROOT/bench/fatigue_dask.py
tool=$BENCH_BUILD/tools/xrbtool
[ -f "$script" ] && [ -x "$tool" ] && [ -d "$BENCH_BUILD/python/xrb" ] || exit 0
python=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' "$BENCH_BUILD/CMakeCache.txt" 2>/dev/null | head -1)
python=${python:-python3}
files=32 points=100000 runs=3
[ "$BENCH_QUICK" = 1 ] && files=8 points=10000 runs=1
echo
echo "\`PYTHONPATH=build/python $python bench/fatigue_dask.py --files $files --points $points --runs $runs\`:"
echo
PYTHONPATH=$BENCH_BUILD/python "$python" "$script" --xrbtool "$tool" --files $files --points $points --runs $runs \
  --dir "$BENCH_DATA/dask"
