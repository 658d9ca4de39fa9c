#!/usr/bin/env bash
# xrb.rainflow.to_file over the stress histories of a model in an HDF5 file
# on threads and on a LocalCluster, against the h5py read of the same
# doubles and a loop over the per-series call (bench/histories_bench.py).
# Prints its part of docs/performance.md (see bench/README.md, "Sections").
set -euo pipefail
script=$BENCH_ROOT/bench/histories_bench.py
[ -f "$script" ] && [ -d "$BENCH_BUILD/python/xrb" ] || exit 0
python=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' "$BENCH_BUILD/CMakeCache.txt" 2>/dev/null | head -1)
python=${python:-python3}
locations=100000 samples=2000 runs=3
[ "$BENCH_QUICK" = 1 ] && locations=10000 runs=1
echo "### Stress histories to a results file"
echo
echo "\`PYTHONPATH=build/python $python bench/histories_bench.py --locations $locations --samples $samples --runs $runs\`:"
echo
PYTHONPATH=$BENCH_BUILD/python "$python" "$script" --locations $locations --samples $samples --runs $runs \
  --dir "$BENCH_DATA"
echo
echo "The histories are three sines per location with a small noise: about 31 cells a histogram, a"
echo "turning point at about a third of the samples. The read runs in the same process after the"
echo "file was written; \`to_file\` reads HDF5 into three buffers kept for the whole write, and its"
echo "reading, counting and storing run as stages on threads of their own. Per sample the time goes"
echo "to the rainflow counting (the check of the values, the turning points, the stack and the bins"
echo "of each cycle); the store of the points is a small part."
