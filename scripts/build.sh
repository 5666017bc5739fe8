#!/usr/bin/env bash
# Configures and builds into build/ (tests included unless KESA_BUILD_TESTS=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESA_BUILD_TESTS="${KESA_BUILD_TESTS:-ON}" >/dev/null
cmake --build build
