#!/usr/bin/env bash
# The bulk read and create against read() and write() + fdatasync() of the
# same file, on 1, 2 and 4 threads (bench/bulk_limits). Prints its part of
# docs/performance.md (see bench/README.md, "Sections").
set -euo pipefail
exe=$BENCH_BUILD/bench/bulk_limits
[ -x "$exe" ] || exit 0
n=300000 runs=7 batch=16384
[ "$BENCH_QUICK" = 1 ] && n=100000 runs=3
echo "### The bulk path against the machine's limits"
echo
echo "\`build/bench/bulk_limits --n $n --runs $runs --batch $batch\` (Release build): the bulk read"
echo "(\`RFXRBBulkRead\` in batches of $batch points) and create (\`RFXRBBulkStore\`, then the"
echo "close that syncs) against reading the file's bytes with \`read()\` and writing and syncing them"
echo "with \`write()\` and \`fdatasync()\`, the file in the page cache for every read. Bytes read count"
echo "what the process read (\`rchar\` of \`/proc/self/io\`)."
echo
"$exe" --n $n --runs $runs --batch $batch --dir "$BENCH_DATA"
