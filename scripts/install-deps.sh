#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# As root it runs apt-get; otherwise it prints the command and stops.
set -euo pipefail

packages=(g++ clang cmake make pkg-config libsqlite3-dev libcurl4-openssl-dev libjansson-dev
  libssl-dev libuv1-dev libgtest-dev libgmock-dev libbenchmark-dev nodejs npm openssl curl
  sqlite3 libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node must be one that ships its headers (include/node) for the addon build.
node_include=""
if command -v node >/dev/null; then
  node_include=$(node -p "require('path').resolve(process.execPath, '../../include/node')")
fi
if command -v node >/dev/null && [ -f "$node_include/node.h" ]; then
  missing=("${missing[@]/nodejs}")
  missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done
missing=("${filtered[@]+"${filtered[@]}"}")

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
