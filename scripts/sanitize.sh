#!/usr/bin/env bash
# Builds with a sanitizer and runs the tests:
#   address  the unit tests under AddressSanitizer and UBSan
#   thread   the unit tests under ThreadSanitizer
#   addon    the addon built with AddressSanitizer and UBSan, and the
#            whole-system Node tests loading it; the sanitizer runtime is
#            preloaded only into the processes that load the addon
# Usage: scripts/sanitize.sh address|thread|addon
set -euo pipefail
kind=${1:?usage: scripts/sanitize.sh address|thread|addon}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"

if [ "$kind" = addon ]; then
  # The build of the address run, which made the core already: only the
  # addon's own part is compiled here.
  build=build-address
  BUILD_TARGETS=addon BUILD_DIR=$build scripts/build.sh -DTARVO_SANITIZE=address -DTARVO_BUILD_ADDON=ON \
    -DTARVO_BUILD_BENCH=OFF
  reports=$(mktemp -d)
  trap 'rm -rf "$reports"' EXIT
  # Reports go to files, one per process: a child that the tests end or
  # whose output nobody reads still counts. Leaks of Node itself are
  # suppressed; the addon's are not.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:log_path=$reports/asan"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan_node.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
  TARVO_ADDON_PRELOAD=$(${CXX:-c++} -print-file-name=libasan.so)
  export TARVO_ADDON_PRELOAD
  status=0
  # Slower under the sanitizer: a test has twice the usual time.
  TARVO_BUILD_DIR="$root/$build" NODE_TEST_TIMEOUT_S=${NODE_TEST_TIMEOUT_S:-1200} \
    scripts/node-tests.sh tests/*.test.js || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    for f in "$reports"/*; do echo "== $f"; cat "$f"; done
    echo "sanitizer reports from processes that loaded the addon" >&2
    exit 1
  fi
  exit "$status"
fi

build="build-$kind"
# The address build is configured with the addon, for the addon run after it,
# but only what CTest runs is built here.
addon=OFF
[ "$kind" = address ] && addon=ON
BUILD_TARGETS=tarvo_tests BUILD_DIR=$build scripts/build.sh -DTARVO_SANITIZE="$kind" -DTARVO_BUILD_ADDON=$addon \
  -DTARVO_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
# Some kernels map memory where TSan does not expect it; without address
# randomisation it always finds its shadow ranges.
run=()
if [ "$kind" = thread ] && command -v setarch >/dev/null; then run=(setarch "$(uname -m)" -R); fi
"${run[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs"
