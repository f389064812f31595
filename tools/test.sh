#!/usr/bin/env bash
# Sets up the machine, builds Ravlok and its tests, and runs every test under
# Wine. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${RAVLOK_BUILD:-build}

bash tools/build.sh
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error
