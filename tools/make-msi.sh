#!/usr/bin/env bash
# Builds Ravlok's Windows Installer package from packaging/Ravlok.wxs with
# wixl (msitools), then sets in its tables what wixl cannot say.
#   make-msi.sh FILES_DIR OUTPUT_MSI [VERSION]
# FILES_DIR: the folder with Ravlok.exe, RavlokEvents.dll, README.txt and the
# sample RavlokDat.ini, as the release ZIP holds them. VERSION: the package's,
# four numbers ("1.0.0.0"); without it Ravlok.exe's own, from its version
# resource (which the build takes from the project's version).
set -euo pipefail
files=${1:?folder of the files}
out=${2:?package to write}
root=$(cd "$(dirname "$0")/.." && pwd)

for file in Ravlok.exe RavlokEvents.dll README.txt RavlokDat.ini; do
  [ -f "$files/$file" ] || { echo "make-msi: $files/$file is missing" >&2; exit 2; }
done
# The file version of a Windows executable, from its version resource.
file_version() {
  i686-w64-mingw32-windres -i "$1" -O rc 2>/dev/null |
    sed -n 's/^ *FILEVERSION \([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\) *$/\1.\2.\3.\4/p'
}
program_version=$(file_version "$files/Ravlok.exe")
messages_version=$(file_version "$files/RavlokEvents.dll")
if [ -z "$program_version" ] || [ -z "$messages_version" ]; then
  echo "make-msi: Ravlok.exe or RavlokEvents.dll has no version" >&2
  exit 2
fi
version=${3:-$program_version}

# Windows Installer's versions: at most 255.255.65535 in the parts it
# compares; the fourth part it ignores.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -gt 255 ] ||
  [ "${BASH_REMATCH[2]}" -gt 255 ] || [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
  echo "make-msi: \"$version\" is no version of four numbers within 255.255.65535.x" >&2
  exit 2
fi
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rm -f "$out"
# wixl passes over an attribute it does not know with only a warning: any
# word on its error output fails the build, so nothing asked for is left out.
# It finds the files in its working folder only.
if ! (cd "$files" && wixl -D Version="$version" -o "$out" "$root/packaging/Ravlok.wxs") 2>"$log" ||
  [ -s "$log" ]; then
  cat "$log" >&2
  rm -f "$out"
  echo "make-msi: wixl failed" >&2
  exit 1
fi
# The settings component: permanent (16), so that no uninstall removes the
# settings file, and never overwrite (128), so that nothing is installed in
# its place while a RavlokDat.ini is there. The range of the upgrade: any
# version up to this one, this one included (1 migrate the features, 512 the
# maximum included), so that another build of the same version replaces it.
# The attributes are part of the key of the Upgrade table: the row is made anew.
# The versions of the two executables, so that an older copy of either found
# in the folder (from the ZIP) is replaced by the file versioning rules.
upgrade_code=$(msiinfo export "$out" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
detected=WIX_UPGRADE_DETECTED
if [ -z "$upgrade_code" ] || ! msibuild "$out" \
  -q "UPDATE \`Component\` SET \`Attributes\` = 144 WHERE \`Component\` = 'Settings'" \
  -q "UPDATE \`File\` SET \`Version\` = '$program_version' WHERE \`File\` = 'Program'" \
  -q "UPDATE \`File\` SET \`Version\` = '$messages_version' WHERE \`File\` = 'Messages'" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = '$detected'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`)
      VALUES ('$upgrade_code', '$version', 513, '$detected')" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$out"
  echo "make-msi: the tables could not be set" >&2
  exit 1
fi
