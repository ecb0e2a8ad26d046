#!/usr/bin/env bash
# Builds the core, addon.node and the tests into build/ (or $BUILD_DIR);
# only the targets named in $BUILD_TARGETS when it is set. Extra arguments
# go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
# The addon's headers and the type checker of the tests, from the lock file.
[ -f node_modules/nan/nan.h ] && [ -f node_modules/typescript/bin/tsc ] || \
  npm ci --no-audit --no-fund --loglevel=error
[ -d emulator/node_modules ] || [ ! -f emulator/package-lock.json ] || \
  npm ci --prefix emulator --no-audit --no-fund --loglevel=error
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" "$@" >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]+"${targets[@]}"}"
