#!/usr/bin/env bash
# A quick run of the benchmarks on small trees: each builds its set-up, runs
# to the end and checks what it made (exit code). Their figures mean nothing
# at this size; bench/README.md gives the full runs. store_bench is left
# out: its sizes are fixed at the full run's (some 20 s).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${TARVO_BUILD_DIR:-$root/build}/bench
"$bench/scan_bench" --files 500 --folders 5 --rounds 1
"$bench/scan_bench" --files 500 --folders 5 --idle 6
"$bench/sync_bench" --files 60 --folders 6 --big-mib 8 --rounds 1
node "$root/bench/watch_bench.js" 500 5 1
TARVO_BUILD_DIR=${TARVO_BUILD_DIR:-$root/build} node "$root/bench/host_bench.js" --files 200 --rows 500 --big 300 \
  --big-folders 3 --idle 2
echo "benchmark smoke run passed"
