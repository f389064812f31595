#!/usr/bin/env bash
# Sets up the machine and builds the cross build in ${RAVLOK_BUILD:-build}:
# everything, or only the targets named.  build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${RAVLOK_BUILD:-build}

bash tools/setup.sh
cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build"
fi
