#!/usr/bin/env bash
# The Python module against C++ on the same file: python/bench_points.py.
# Prints its part of docs/performance.md (see bench/README.md, "Sections").
set -euo pipefail
script=$BENCH_ROOT/python/bench_points.py
[ -f "$script" ] || exit 0
echo "### Python"
echo
if [ ! -d "$BENCH_BUILD/python/xrb" ]; then
  echo "The Python module was not built (pybind11 or numpy missing); nothing measured."
  exit 0
fi
# The interpreter the module was built for.
python=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' "$BENCH_BUILD/CMakeCache.txt" 2>/dev/null | head -1)
python=${python:-python3}
points=1000000 repeat=5
[ "$BENCH_QUICK" = 1 ] && points=100000 repeat=3
command=(python/bench_points.py --points $points --repeat $repeat --file "$BENCH_DATA/points.xrb")
options=$(PYTHONPATH=$BENCH_BUILD/python "$python" "$script" --help 2>/dev/null || true)
# The reads on 1, 2 and 4 threads, where the script takes the counts.
if grep -q -- --threads <<<"$options"; then
  command+=(--threads 1,2,4)
fi
# A script that writes its own Markdown says so in its --help.
if grep -q -- --markdown <<<"$options"; then
  command+=(--markdown)
fi
if [ "$BENCH_QUICK" = 1 ] && grep -q -- --dask-files <<<"$options"; then
  command+=(--dask-files 8 --dask-points 10000)
fi
out=$(cd "$BENCH_ROOT" && PYTHONPATH=$BENCH_BUILD/python "$python" "${command[@]}")
echo "\`PYTHONPATH=build/python $python ${command[*]/#$BENCH_DATA/DIR}\` (Release build):"
echo
if [[ " ${command[*]} " == *" --markdown "* ]]; then
  echo "$out"
else
  echo '```'
  echo "$out"
  echo '```'
fi
