#!/usr/bin/env bash
# The whole test suite: builds, then runs the C++ unit tests (CTest) and the
# Node.js tests (addon, emulator, whole-system) with Node's test runner,
# printing how long each step took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/phase.sh
jobs=${JOBS:-$(nproc)}
node_tests=(tests/*.test.js)
[ -d emulator/test ] && node_tests+=(emulator/test/*.test.js)
phase build scripts/build.sh
phase unit-tests ctest --test-dir build --output-on-failure -j "$jobs"
phase node-tests env TARVO_BUILD_DIR="$root/build" scripts/node-tests.sh "${node_tests[@]}"
phase_times
