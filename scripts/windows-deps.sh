#!/usr/bin/env bash
# Builds the Windows libraries Kesa links, from Debian 12's own source packages, into a prefix:
#   scripts/windows-deps.sh <prefix>
# SQLite, libyaml, libcurl (TLS through Windows' Schannel), fmt and GoogleTest, all static, with
# Debian's MinGW-w64. Each library is rebuilt only when its source version or its recipe below
# changes (a stamp per library in <prefix>/stamps). Needs a deb-src entry (scripts/windows.sh
# adds one) and the packages scripts/windows.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$(realpath -m "$1")
work="$prefix/work"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
mkdir -p "$prefix/stamps" "$work"
jobs=$(nproc)
cc=x86_64-w64-mingw32-gcc-posix

cmake_lib() {  # source-dir build-dir cmake-options...
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 ||
    { tail -n 40 "$build.log"; return 1; }
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 && cmake --install "$build" >>"$build.log" 2>&1 ||
    { tail -n 40 "$build.log"; return 1; }
}

# SQLite: Debian's amalgamation step runs on the host, then the one C file is compiled for
# Windows with the compile-time options of Debian's own libsqlite3.
build_sqlite3() {
  local src=$1
  (cd "$src" && ./configure --disable-tcl >"$work/sqlite3-configure.log" 2>&1 &&
    make -j "$jobs" sqlite3.c sqlite3.h >"$work/sqlite3-make.log" 2>&1) ||
    { tail -n 40 "$work"/sqlite3-*.log; return 1; }
  local flags=(-O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
    -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_JSON1
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_USE_URI=1
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
    -DSQLITE_OMIT_LOAD_EXTENSION)
  mkdir -p "$prefix/include" "$prefix/lib"
  "$cc" "${flags[@]}" -c "$src/sqlite3.c" -o "$work/sqlite3.o"
  rm -f "$prefix/lib/libsqlite3.a"
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$src/sqlite3.h" "$src/sqlite3ext.h" "$prefix/include/"
}

build_libyaml() {
  cmake_lib "$1" "$work/libyaml-build" -DINSTALL_CMAKE_DIR=lib/cmake/yaml
}

# libcurl: HTTP(S) only, TLS through Schannel, no certificate paths of the build machine
# compiled in (Windows' own store is used).
build_curl() {
  cmake_lib "$1" "$work/curl-build" -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_TESTS=ON
}

build_fmtlib() {
  cmake_lib "$1" "$work/fmt-build" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
}

build_googletest() {
  cmake_lib "$1" "$work/googletest-build" -Dgtest_disable_pthreads=OFF
}

# <source package> <recipe>
packages=(sqlite3:build_sqlite3 libyaml:build_libyaml curl:build_curl fmtlib:build_fmtlib googletest:build_googletest)

compiler_version=$("$cc" -dumpfullversion)
for entry in "${packages[@]}"; do
  pkg=${entry%%:*}
  recipe=${entry#*:}
  # The source version apt would fetch, e.g. sqlite3_3.40.1-2+deb12u2.dsc.
  dsc=$(apt-get source --print-uris -qq "$pkg" | grep -o "'[^']*\.dsc'" | head -n1 | tr -d "'" | xargs -r basename)
  [ -n "$dsc" ] || { echo "windows-deps: no source package $pkg (is the deb-src entry there?)" >&2; exit 1; }
  # The toolchain file's content, not its path: clones in other directories share the cache.
  key=$(printf '%s\n%s\n%s\n%s\n' "$dsc" "$(declare -f cmake_lib "$recipe")" "$compiler_version" \
    "$(sha256sum <"$toolchain")" | sha256sum | cut -c1-16)
  stamp="$prefix/stamps/$pkg"
  if [ "$(cat "$stamp" 2>/dev/null)" = "$key" ]; then continue; fi
  echo "windows-deps: building $pkg from $dsc"
  started=$(date +%s)
  rm -rf "$work/$pkg"
  mkdir -p "$work/$pkg"
  (cd "$work/$pkg" && apt-get source -qq "$pkg" >/dev/null 2>"$work/$pkg.fetch.log") ||
    { cat "$work/$pkg.fetch.log"; exit 1; }
  src=$(find "$work/$pkg" -mindepth 1 -maxdepth 1 -type d | head -n1)
  "$recipe" "$src"
  echo "$key" >"$stamp"
  rm -rf "$work/$pkg" "$work"/*-build
  echo "windows-deps: $pkg done in $(($(date +%s) - started)) s"
done
# Boost is header-only here: the host's headers, and nothing else from /usr/include.
mkdir -p "$prefix/include"
ln -sfn /usr/include/boost "$prefix/include/boost"
