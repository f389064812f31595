#!/usr/bin/env bash
# Builds Ravlok and its release ZIP (Ravlok.exe, the sample RavlokDat.ini and
# the deployment notes).  tools/package.sh [BUILD_DIR]
# BUILD_DIR, else RAVLOK_BUILD, else build: absolute or relative to the
# repository. The archive is written to BUILD_DIR/package/Ravlok-<version>-win32.zip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-${RAVLOK_BUILD:-build}}
RAVLOK_BUILD=$build bash tools/build.sh Ravlok
cpack --config "$build/CPackConfig.cmake" -G ZIP
