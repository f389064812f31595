#!/usr/bin/env bash
# Sets up the machine and builds the cross build in ${RAVLOK_BUILD:-build}
# (absolute, or relative to the repository): everything, or only the targets
# named.  build.sh [TARGET...]
# RAVLOK_JOBS, when set, is the number of compile jobs (otherwise the build
# tool's own choice).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${RAVLOK_BUILD:-build}

bash tools/setup.sh
cmake -S . -B "$build" -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs=()
if [ -n "${RAVLOK_JOBS:-}" ]; then
  case "$RAVLOK_JOBS" in
    *[!0-9]* | 0*) echo "build: RAVLOK_JOBS must be a whole number above 0, not '$RAVLOK_JOBS'" >&2; exit 2 ;;
  esac
  jobs=(-j "$RAVLOK_JOBS")
fi
if [ $# -gt 0 ]; then
  cmake --build "$build" "${jobs[@]}" --target "$@"
else
  cmake --build "$build" "${jobs[@]}"
fi
