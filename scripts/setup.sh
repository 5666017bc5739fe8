#!/usr/bin/env bash
# Installs what Kesa needs on Debian 12, for one purpose:
#   scripts/setup.sh run       build and run the service
#   scripts/setup.sh test      the above, and the tests, benchmarks and fuzz targets (the default)
#   scripts/setup.sh windows   the above "run", and the Windows cross-build with Wine
# Idempotent: when every package is present it changes nothing and prints nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
purpose=${1:-test}

DEB_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libyaml-dev libfmt-dev
)
case $purpose in
  run) ;;
  test)
    DEB_PACKAGES+=(
      libgtest-dev libgmock-dev libbenchmark-dev wrk
      # the end-to-end test's browser, and a font so that its screenshots show Chinese
      chromium fonts-wqy-microhei
      # the fuzz targets: clang 16 is the first Debian clang that compiles the record layer's
      # std::source_location with GCC 12's library, and its runtime carries libFuzzer
      clang-16 libclang-rt-16-dev
    ) ;;
  windows)
    # MinGW-w64 with POSIX threads (std::thread and std::mutex), Wine to run the tests, and
    # what building the libraries from Debian's source packages takes.
    DEB_PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      wine64 tcl dpkg-dev zip unzip) ;;
  *) echo "usage: scripts/setup.sh [run|test|windows]" >&2; exit 2 ;;
esac
# Node.js and npm: Debian's, unless the machine already has them.
command -v npm >/dev/null 2>&1 || DEB_PACKAGES+=(nodejs npm)
SWAGGER_UI_VERSION=5.36.0

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The API viewer's static files, pinned, without running any package script.
if [ "$(node -p "try{require('./third_party/node_modules/swagger-ui-dist/package.json').version}catch(e){''}" 2>/dev/null)" != "$SWAGGER_UI_VERSION" ]; then
  echo "setup: installing swagger-ui-dist@$SWAGGER_UI_VERSION"
  mkdir -p third_party
  npm install --prefix third_party --ignore-scripts --no-audit --no-fund --silent \
    --no-save "swagger-ui-dist@$SWAGGER_UI_VERSION" >/dev/null
fi

[ "$purpose" = test ] || exit 0

# The end-to-end tests' packages, at the versions pinned in tests/e2e/package.json: the driver of
# Debian's Chromium and the API document's validator. No package script runs and no browser is
# downloaded.
e2e_missing=$(node -e "
  const deps = require('./tests/e2e/package.json').dependencies;
  const have = (n) => { try { return require('./tests/e2e/node_modules/' + n + '/package.json').version; } catch (e) { return ''; } };
  console.log(Object.keys(deps).filter((n) => have(n) !== deps[n]).map((n) => n + '@' + deps[n]).join(' '));
")
if [ -n "$e2e_missing" ]; then
  echo "setup: installing $e2e_missing"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --prefix tests/e2e --ignore-scripts --no-audit --no-fund \
    --no-package-lock --silent >/dev/null
fi
