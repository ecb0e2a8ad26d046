#!/usr/bin/env bash
# The whole test suite: builds, then runs the C++ unit tests (CTest) and the
# Node.js tests (addon, emulator, whole-system) with Node's test runner.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build.sh
jobs=${JOBS:-$(nproc)}
ctest --test-dir build --output-on-failure -j "$jobs"
node_tests=(tests/*.test.js)
[ -d emulator/test ] && node_tests+=(emulator/test/*.test.js)
TARVO_BUILD_DIR="$root/build" node --test --test-concurrency="$jobs" "${node_tests[@]}"
