#!/usr/bin/env bash
# Sets up the machine, builds Ravlok and its tests, and runs every test under
# Wine. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${RAVLOK_BUILD:-build}

bash tools/build.sh
# Heavy and timing tests count 2 of these, so a small machine runs them nearly alone.
jobs=$(nproc)
[ "$jobs" -lt 2 ] && jobs=2
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error
