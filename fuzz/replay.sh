#!/usr/bin/env bash
# replay.sh FUZZER SEED_DIR REGRESSION_DIR HARNESS: runs FUZZER once over
# every seed and every regression input of HARNESS (files named HARNESS-*).
set -euo pipefail
fuzzer=$1 seeds=$2 regressions=$3 harness=$4
inputs=()
if [ -d "$seeds" ]; then
    while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$seeds" -type f -print0)
fi
if [ -d "$regressions" ]; then
    while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$regressions" -type f -name "$harness-*" -print0)
fi
if [ ${#inputs[@]} -eq 0 ]; then
    echo "no inputs for $harness" >&2
    exit 1
fi
"$fuzzer" -runs=1 "${inputs[@]}"
echo "$harness: ${#inputs[@]} inputs replayed"
