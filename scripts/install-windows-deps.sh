#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its test run under Wine
# need, when missing: the MinGW-w64 cross compilers (the POSIX thread model,
# for std::thread), Wine, dpkg-dev for unpacking the dependencies' Debian
# source packages, Tcl for generating SQLite's amalgamation and Perl for
# OpenSSL's configuration. As root it runs apt-get; otherwise it prints the
# command.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev wine64 dpkg-dev xz-utils cmake ninja-build make perl tcl gcc)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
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
