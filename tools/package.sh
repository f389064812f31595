#!/usr/bin/env bash
# Builds Ravlok, its release ZIP (Ravlok.exe, RavlokEvents.dll, the sample
# RavlokDat.ini, the deployment notes and the install scripts) and, beside it,
# its Windows Installer package for every user of a computer, made from the
# same files.  tools/package.sh [BUILD_DIR]
# BUILD_DIR, else RAVLOK_BUILD, else build: absolute or relative to the
# repository. Both are written to BUILD_DIR/package/: Ravlok-<version>-win32.zip
# and Ravlok-<version>-win32.msi.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-${RAVLOK_BUILD:-build}}
RAVLOK_BUILD=$build bash tools/build.sh Ravlok
cpack --config "$build/CPackConfig.cmake" -G ZIP
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
name=Ravlok-$version-win32
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
unzip -q "$build/package/$name.zip" -d "$files"
bash tools/make-msi.sh "$files/$name" "$build/package/$name.msi"
echo "package: $build/package/$name.msi"
