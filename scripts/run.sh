#!/usr/bin/env bash
# Sets up this machine, builds Kesa and starts it on port 9999 in the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
KESA_BUILD_TESTS=OFF scripts/build.sh
[ -f config.yml ] || cp config.example.yml config.yml
exec build/kesa
