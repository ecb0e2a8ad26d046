#!/usr/bin/env bash
# Builds the core, addon.node and the tests into build/ (or $BUILD_DIR);
# only the targets named in $BUILD_TARGETS when it is set. Extra arguments
# go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
# npm ci from the lock file, npm's cache first: an unreachable registry costs
# seconds (one short retry), and the failure says what is missing.
npm_ci() {
  npm ci --prefer-offline --no-audit --no-fund --loglevel=error --fetch-retries=1 \
    --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=5000 --fetch-timeout=60000 "$@" && return
  echo "npm ci $* failed: packages of the lock file are neither in npm's cache nor fetched from" \
    "$(npm config get registry). Reach the registry, or fill the cache (npm cache add, or npm ci" \
    "on a machine that reaches it), then build again." >&2
  return 1
}
# The addon's headers and the type checker of the tests, the emulator's
# packages: installed from the lock file unless they are already, as locked.
install_locked() {
  local dir=$1 why
  [ -f "$dir/package-lock.json" ] || return 0
  why=$(node scripts/lock-matches.js "$dir") && return
  echo "npm ci in $dir ($why) ..."
  if [ "$dir" = . ]; then npm_ci; else npm_ci --prefix "$dir"; fi
}
install_locked .
install_locked emulator
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" "$@" >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]+"${targets[@]}"}"
