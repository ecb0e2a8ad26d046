#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan included) and runs
# them side by side, each for a bounded time, from its seed corpus (which
# holds the regression cases of earlier findings). Fails when a target
# finds a crash; the input that caused it is kept in build-fuzz/findings/.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# target binary, seed folder
targets=(
  "server/pomelo/pomelo_decoder_fuzz server/pomelo/fuzz_seeds"
  "store/server_record_fuzz store/fuzz_seeds/server_record"
  "engine/listing_page_fuzz engine/fuzz_seeds/listing_page"
  "engine/cloud_name_fuzz engine/fuzz_seeds/cloud_name"
  "util/ini_file_fuzz util/fuzz_seeds/ini_file"
  "util/cookie_file_fuzz util/fuzz_seeds/cookie_file"
  "transfer/web_answer_fuzz transfer/fuzz_seeds/web_answer"
)
# Only the fuzz targets: the tests have their own sanitizer builds.
names=()
for t in "${targets[@]}"; do read -r binary _ <<<"$t"; names+=("$(basename "$binary")"); done
BUILD_TARGETS="${names[*]}" BUILD_DIR=build-fuzz CC=clang CXX=clang++ scripts/build.sh -DTARVO_FUZZ=ON \
  -DTARVO_SANITIZE=address -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARVO_BUILD_ADDON=OFF \
  -DTARVO_BUILD_BENCH=OFF
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=build-fuzz/findings
mkdir -p "$findings"
export TMPDIR="$work"
pids=()
for t in "${targets[@]}"; do
  read -r binary seeds <<<"$t"
  name=$(basename "$binary")
  mkdir -p "$work/$name"
  "build-fuzz/$binary" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$work/$name" "$seeds" >"$work/$name.log" 2>&1 &
  pids+=("$!")
done
status=0
for i in "${!targets[@]}"; do
  read -r binary _ <<<"${targets[$i]}"
  name=$(basename "$binary")
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    echo "$name: ${runs:-?} executions in $seconds s, no finding"
  else
    status=1
    echo "$name: FAILED (input kept in $findings/)"
    tail -40 "$work/$name.log"
  fi
done
exit "$status"
