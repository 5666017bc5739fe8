#!/usr/bin/env bash
# Sets up this machine, builds Kesa with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
scripts/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 300
