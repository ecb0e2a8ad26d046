#!/usr/bin/env bash
# Builds the unit tests with a sanitizer and runs them: `address` (ASan and
# UBSan together) or `thread` (TSan). Usage: scripts/sanitize.sh address|thread
set -euo pipefail
kind=${1:?usage: scripts/sanitize.sh address|thread}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build="build-$kind"
BUILD_DIR=$build scripts/build.sh -DTARVO_SANITIZE="$kind" -DTARVO_BUILD_ADDON=OFF -DTARVO_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
jobs=${JOBS:-$(nproc)}
# Some kernels map memory where TSan does not expect it; without address
# randomisation it always finds its shadow ranges.
run=()
if [ "$kind" = thread ] && command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi
"${run[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs"
