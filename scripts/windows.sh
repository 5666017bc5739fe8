#!/usr/bin/env bash
# Cross-builds Kesa for 64-bit Windows on Debian 12 and runs its tests under Wine:
#   build-windows/kesa.exe           one self-contained program (nothing to install beside it)
#   build-windows/kesa-<version>-windows.zip   kesa.exe, config.example.yml and README.txt for
#                                    Windows users (the version is CMakeLists.txt's project version)
#   scripts/windows.sh [--no-tests]
# The Windows builds of SQLite, libyaml, libcurl, fmt and GoogleTest come from Debian 12's own
# source packages (scripts/windows-deps.sh) and are kept in a cache outside the checkout
# (build-windows/deps links to it), so that a later run, or another clone on this machine,
# rebuilds only what changed. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
run_tests=1
[ "${1:-}" = "--no-tests" ] && run_tests=0
started=$(date +%s)

# ---- what the build needs ----
scripts/setup.sh windows
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
# Source packages: the same archive as the installed packages, as deb-src.
if ! apt-get source --print-uris -qq sqlite3 >/dev/null 2>&1; then
  echo "windows: adding a deb-src entry for Debian's source packages"
  $SUDO tee /etc/apt/sources.list.d/kesa-deb-src.sources >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $SUDO apt-get update -qq
fi

# ---- libraries ----
cache="${KESA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kesa/windows-deps}"
scripts/windows-deps.sh "$cache"
mkdir -p build-windows
ln -sfn "$cache" build-windows/deps

# ---- Kesa ----
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows: creating the Wine prefix"
  "$wine" wineboot -i >/dev/null 2>&1 || true
fi
# Wine's own processes stay up between the programs it runs (code generators at build time,
# one process per test): starting them once makes each run take milliseconds, not seconds.
# (The server may still be up from the prefix's creation: then it is told to stay.)
/usr/lib/wine/wineserver -p 2>/dev/null || true
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
"$wine" wineboot >/dev/null 2>&1 || true

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DKESA_WINDOWS_PREFIX="$PWD/build-windows/deps" -DKESA_WINEPREFIX="$WINEPREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DKESA_BUILD_TESTS="$([ $run_tests = 1 ] && echo ON || echo OFF)" >build-windows/configure.log ||
  { tail -n 40 build-windows/configure.log; exit 1; }
cmake --build build-windows
built=$(date +%s)

# Self-contained: nothing but Windows' own DLLs may be imported.
imports=$(x86_64-w64-mingw32-objdump -p build-windows/kesa.exe | sed -n 's/.*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
for dll in $imports; do
  case "$dll" in
    kernel32.dll | advapi32.dll | ws2_32.dll | mswsock.dll | crypt32.dll | bcrypt.dll | msvcrt.dll | user32.dll | secur32.dll | shell32.dll) ;;
    *) echo "windows: kesa.exe imports $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done

# ---- the package for Windows users ----
# The one version of the build names the package; the program must say the same.
version=$(sed -n 's/^project(kesa VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "windows: no project version in CMakeLists.txt" >&2; exit 1; }
said=$("$wine" build-windows/kesa.exe --version | tr -d '\r')
[ "$said" = "kesa $version" ] || { echo "windows: kesa.exe --version says \"$said\", not \"kesa $version\"" >&2; exit 1; }
zip_name="kesa-$version-windows.zip"
pkg=build-windows/package
rm -rf "$pkg" build-windows/kesa-*windows.zip
mkdir -p "$pkg"
x86_64-w64-mingw32-strip -o "$pkg/kesa.exe" build-windows/kesa.exe
# Notepad and friends: Windows line ends.
sed 's/$/\r/' config.example.yml >"$pkg/config.example.yml"
sed 's/$/\r/' scripts/windows/README.txt >"$pkg/README.txt"
(cd "$pkg" && zip -q -X "../$zip_name" kesa.exe config.example.yml README.txt)
# Exactly the three files, the README's first steps naming what the program now does.
listed=$(unzip -Z1 "build-windows/$zip_name" | sort | tr '\n' ' ')
[ "$listed" = "README.txt config.example.yml kesa.exe " ] ||
  { echo "windows: $zip_name holds: $listed" >&2; exit 1; }
unzip -p "build-windows/$zip_name" README.txt | grep -q 'kesa.exe --check' ||
  { echo "windows: README.txt in $zip_name does not describe the self-check" >&2; exit 1; }
echo "windows: build-windows/kesa.exe $(stat -c %s build-windows/kesa.exe) bytes," \
  "$(stat -c %s "$pkg/kesa.exe") stripped in build-windows/$zip_name; imports:" $imports

# ---- tests under Wine ----
if [ $run_tests = 1 ]; then
  # A test process that has passed has, rarely and only under Wine on a loaded machine, not
  # come back from its exit (once in the first few full runs; not reproduced in 190 runs of
  # that test alone): a test that runs out of time gets one more run. Failed checks are never repeated.
  (cd build-windows && ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat after-timeout:2)
  echo "windows: tests passed in $(($(date +%s) - built)) s"
fi
echo "windows: done in $(($(date +%s) - started)) s"
