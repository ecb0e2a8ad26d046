#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# As root it runs apt-get; otherwise it prints the command and stops.
# Node.js must be 20 or later with its headers (for the addon) and npm.
set -euo pipefail

packages=(g++ clang cmake make pkg-config libsqlite3-dev libcurl4-openssl-dev libjansson-dev
  libssl-dev libuv1-dev libgtest-dev libgmock-dev libbenchmark-dev openssl curl
  sqlite3 libclang-rt-14-dev)
node_major=20

# Empty when a usable Node.js is there; otherwise what is wrong with it.
node_problem() {
  if ! command -v node >/dev/null; then
    echo "there is no node command"
  elif [ "$(node -p 'process.versions.node.split(".")[0]')" -lt "$node_major" ]; then
    echo "node $(node --version) is older than $node_major"
  elif [ ! -f "$(node -p "require('path').resolve(process.execPath, '../../include/node/node.h')")" ]; then
    echo "node $(node --version) has no headers beside it (include/node/node.h)"
  elif ! command -v npm >/dev/null; then
    echo "there is no npm command"
  fi
}

node_advice() {
  echo "Node.js $node_major or later with its headers and npm is needed: $1." >&2
  echo "Install it from NodeSource (deb.nodesource.com: its nodejs package holds the headers and npm)" >&2
  echo "or from a nodejs.org release archive (bin/node, include/node), then run this again." >&2
  exit 1
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

problem=$(node_problem)
if [ -n "$problem" ]; then
  # The nodejs package serves when its candidate is recent enough. The
  # NodeSource one holds headers and npm; the distribution's has them apart.
  candidate=$(apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: *//p')
  candidate_major=$(sed -n 's/^\([0-9][0-9]*\)\..*/\1/p' <<<"$candidate")
  if [ "$(id -u)" -ne 0 ] || [ "${candidate_major:-0}" -lt "$node_major" ]; then
    node_advice "$problem (the nodejs package offered here: ${candidate:-none})"
  fi
  missing+=(nodejs)
  [[ "$candidate" == *nodesource* ]] || missing+=(libnode-dev npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
problem=$(node_problem)
[ -z "$problem" ] || node_advice "$problem"
