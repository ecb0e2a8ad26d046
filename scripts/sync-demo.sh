#!/usr/bin/env bash
# The main job: two-way sync of a local folder against the embedded cloud
# emulator. Builds what is missing, then runs `tarvo-sync demo`.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/sync-demo.sh [folder] [--lang en|zh] [--work DIR]

Builds the sync engine when needed, starts a cloud emulator on a loopback
address of its own and keeps the folder (default: demo/Drive in the
repository; a relative folder is taken from the current folder) in step
with the demo cloud in both directions until Ctrl-C.

It prints how to change the cloud from another terminal; see also
"host/cli.js cloud --help". To start afresh: stop it, then remove demo/
(and the synced folder, if you gave one).
EOF
}

args=()
for a in "$@"; do
  case "$a" in
    -h|--help) usage; exit 0 ;;
    *) args+=("$a") ;;
  esac
done
# A folder given relative to where the caller stands.
if [ ${#args[@]} -gt 0 ] && [[ "${args[0]}" != -* ]]; then
  case "${args[0]}" in
    /*) ;;
    *) args[0]="$PWD/${args[0]}" ;;
  esac
fi

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The build: quiet, but when there is something to build it says what it
# does and how long it took. Nothing to build: the addon is newer than every
# source and build file.
addon=${BUILD_DIR:-build}/Release/addon.node
building=""
if [ ! -f "$addon" ]; then
  building="Building the sync engine (the first build takes about a minute) ..."
elif [ -n "$(find addon engine store transfer server util cmake CMakeLists.txt package-lock.json \
    -newer "$addon" -type f -print -quit 2>/dev/null)" ]; then
  building="Building the sync engine (sources changed since the last build) ..."
fi
build_log=$(mktemp "${TMPDIR:-/tmp}/tarvo-build.XXXXXX")
start=$(date +%s)
[ -z "$building" ] || echo "$building"
scripts/build.sh >"$build_log" 2>&1 &
build_pid=$!
if [ -t 1 ] && [ -n "$building" ]; then
  while kill -0 "$build_pid" 2>/dev/null; do
    step=$(grep -o '^\[ *[0-9]*%\]' "$build_log" | tail -n 1 || true)
    printf '\r  %ss %s ' "$(($(date +%s) - start))" "$step"
    sleep 1
  done
  printf '\r\033[K'
fi
if ! wait "$build_pid"; then
  tail -n 30 "$build_log" >&2
  echo "The build failed; above is the end of its output, all of it is in $build_log." >&2
  exit 1
fi
rm -f "$build_log"
[ -z "$building" ] || echo "Built in $(($(date +%s) - start)) s."

exec node host/cli.js demo ${args[@]+"${args[@]}"}
