#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan included) and runs each for a
# bounded time. Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD_DIR=build-fuzz CC=clang CXX=clang++ scripts/build.sh -DTARVO_FUZZ=ON -DTARVO_SANITIZE=address \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARVO_BUILD_ADDON=OFF -DTARVO_BUILD_BENCH=OFF
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build-fuzz/server/pomelo/pomelo_decoder_fuzz -max_total_time="$seconds" -max_len=65536 \
  -rss_limit_mb=2048 "$corpus" server/pomelo/fuzz_seeds
