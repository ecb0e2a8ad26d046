#!/usr/bin/env bash
# Builds the core libraries (util, store, server, transfer, engine) and their
# unit tests for 64-bit Windows with MinGW-w64, and runs the tests under Wine
# with CTest, in a Wine prefix of the build's own. The libraries they link
# are built once by scripts/windows-deps.sh and kept in a cache outside the
# clone. Extra arguments go to ctest (for example -R util_test).
#
#   scripts/windows-test.sh            (build folder: build-windows, or $WINDOWS_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
build=${WINDOWS_BUILD_DIR:-build-windows}
scripts/install-windows-deps.sh

start=$(date +%s)
prefix=$(scripts/windows-deps.sh | tail -n 1)
echo "Windows libraries: $prefix ($(($(date +%s) - start)) s)"

wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Release: the Linux build's optimisation without its debug information,
# which slows the cross build and makes the test programs large.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DTARVO_WINDOWS_PREFIX="$prefix" -DTARVO_WINE="$wine" -DTARVO_BUILD_ADDON=OFF \
  -DTARVO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"

# A prefix of this build's own, made once and set to Windows 10 (a new one
# says Windows 7). One wineserver serves every test program of the run and is
# ended with it, by its prefix.
export WINEPREFIX="$root/$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wineserver() { "$wineserver" -k 2>/dev/null || true; }
trap stop_wineserver EXIT
if [ ! -f "$WINEPREFIX/.tarvo-ready" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
  "$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1
  "$wineserver" -w
  touch "$WINEPREFIX/.tarvo-ready"
fi
# Kept running while the tests start (each program starts in a fraction of
# the time a cold Wine needs); its descriptors closed, so that no pipe of
# this script is held open.
stop_wineserver  # one an interrupted run of this build left
"$wineserver" -p </dev/null >/dev/null 2>&1
# The prefix's services start with the first program and live as long as the
# wineserver: started here, they hold no descriptor of a test that CTest
# waits on.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

# The cases that need what the Windows build of the tests lacks or Wine
# cannot give: the README lists each with why, under the heading below.
skipped=($(sed -n '/^### Cases the Windows run leaves out/,/^#/s/^- `\([A-Za-z0-9_]*\.[A-Za-z0-9_*]*\)`.*/\1/p' \
  README.md))
filter="-$(IFS=:; echo "${skipped[*]}")"
export GTEST_FILTER="$filter"
echo "Under Wine, without: ${skipped[*]}"
ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@"
