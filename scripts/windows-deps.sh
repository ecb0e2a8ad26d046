#!/usr/bin/env bash
# Builds the libraries the Windows build of the core links (SQLite, libuv,
# Jansson, OpenSSL, libcurl against that OpenSSL, GoogleTest) with MinGW-w64,
# as static libraries, from Debian's source packages of the versions below.
# Sources and the built prefix are kept in a cache folder outside the clone,
# keyed by those versions, so that a later run on the same machine fetches
# and builds nothing. Prints the prefix on its last line.
#
#   scripts/windows-deps.sh            (cache: ${XDG_CACHE_HOME:-~/.cache}/tarvo-windows)
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

# Source package versions of Debian 12 (bookworm and its security updates).
versions=(
  sqlite3=3.40.1-2+deb12u2
  libuv1=1.44.2-1+deb12u1
  jansson=2.14-2
  openssl=3.0.20-1~deb12u2
  curl=7.88.1-10+deb12u15
)
gtest_dir=/usr/src/googletest
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
toolchain="$root/cmake/mingw-w64.cmake"

cache=${TARVO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvo-windows}
# The prefix is keyed by the versions and by this recipe, so a changed
# recipe builds anew instead of reusing libraries built another way.
recipe=$( (printf '%s\n' "${versions[@]}" "googletest=$gtest_version" "$($cc -dumpversion)";
           sed -n '/^# ---- Builds/,$p' "$0"; cat "$toolchain") | sha256sum | cut -c1-16)
prefix="$cache/prefix-$recipe"
mkdir -p "$cache/src"
# One run at a time per cache: a second waits, then finds the prefix built.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# ---- Sources: one folder per package and version, fetched once ----
apt_dir="$cache/apt"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
apt_ready=0
apt_prepare() {
  [ $apt_ready = 1 ] && return
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  # The same mirrors as the system's package sources, for source packages.
  local mirrors
  mirrors=$(grep -h '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | awk '{print $2}')
  [ -n "$mirrors" ] || mirrors="http://deb.debian.org/debian http://deb.debian.org/debian-security"
  : >"$apt_dir/sources.list"
  for m in $mirrors; do
    case $m in
      *security*) echo "deb-src $m bookworm-security main" >>"$apt_dir/sources.list" ;;
      *) printf 'deb-src %s bookworm main\ndeb-src %s bookworm-updates main\n' "$m" "$m" >>"$apt_dir/sources.list" ;;
    esac
  done
  apt-get "${apt_options[@]}" update -qq
  apt_ready=1
}
source_dir() {  # name=version -> the unpacked source folder
  local name=${1%%=*} version=${1#*=}
  local dir="$cache/src/${name}_$version"
  if [ ! -f "$dir/.complete" ]; then
    apt_prepare
    rm -rf "$dir" "$dir.fetch"
    mkdir -p "$dir" "$dir.fetch"
    if ! (cd "$dir.fetch" && apt-get "${apt_options[@]}" source -qq --download-only "$name=$version" >&2); then
      echo "the source package $name $version is not on the mirror; update the version in $0" >&2
      exit 1
    fi
    dpkg-source --no-check -x "$dir.fetch"/*.dsc "$dir/tree" >/dev/null
    rm -rf "$dir.fetch"
    touch "$dir/.complete"
  fi
  echo "$dir/tree"
}

declare -A src
for v in "${versions[@]}"; do src[${v%%=*}]=$(source_dir "$v"); done

# ---- Builds, into a fresh prefix (older ones are dropped) ----
rm -rf "$cache"/prefix-* "$cache"/build-*
work="$cache/build-$recipe"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
log="$work/build.log"
step() {  # what command...: runs quietly, shows the log's end on failure
  echo "building $1" >&2
  shift
  if ! ("$@") >>"$log" 2>&1; then
    tail -40 "$log" >&2
    echo "building the Windows libraries failed; the whole log is $log" >&2
    exit 1
  fi
}
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARVO_WINDOWS_PREFIX="$prefix"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)
cmake_build() {  # folder source [options]
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$work/$name" "${cmake_cross[@]}" "$@" &&
    cmake --build "$work/$name" -j "$jobs" && cmake --install "$work/$name"
}

openssl() {
  cp -a "${src[openssl]}" "$work/openssl" && cd "$work/openssl" &&
    ./Configure mingw64 no-shared no-tests no-engine no-module no-legacy \
      --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib CC=gcc-posix CXX=g++-posix &&
    make -j"$jobs" build_libs && make install_dev
}
# The amalgamation is generated on the build machine, then cross-compiled
# with the options of Debian's own build (debian/rules), so that both
# systems' tests meet the same SQLite.
sqlite_options=(-DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
  -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION
  -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000)
sqlite() {
  mkdir "$work/sqlite" && cd "$work/sqlite" && "${src[sqlite3]}/configure" && make sqlite3.c &&
    $cc -O2 -fno-strict-aliasing "${sqlite_options[@]}" -c sqlite3.c &&
    $host-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o && cp sqlite3.h sqlite3ext.h "$prefix/include/"
}
step OpenSSL openssl
step SQLite sqlite
step libuv cmake_build libuv "${src[libuv1]}" -DLIBUV_BUILD_TESTS=OFF -DLIBUV_BUILD_BENCH=OFF
step Jansson cmake_build jansson "${src[jansson]}" -DJANSSON_BUILD_DOCS=OFF \
  -DJANSSON_WITHOUT_TESTS=ON -DJANSSON_EXAMPLES=OFF -DJANSSON_BUILD_SHARED_LIBS=OFF
step libcurl cmake_build curl "${src[curl]}" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF \
  -DCURL_DISABLE_LDAP=ON -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
step GoogleTest cmake_build googletest "$gtest_dir"

rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
