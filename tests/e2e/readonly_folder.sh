#!/usr/bin/env bash
# A folder that nobody, root included, can create files in, holding a copy of
# Ravlok.exe and settings that turn the log on and guard a probe program kept
# in a writable folder beside it ("<folder>-programs").
#   readonly_folder.sh make FOLDER RAVLOK_EXE PROBE_EXE | remove FOLDER
set -eu
action=$1
dir=$2
programs="$dir-programs"
[ -d "$dir" ] && chattr -i "$dir" 2>/dev/null || true
rm -rf "$dir" "$programs"
[ "$action" = remove ] && exit 0
mkdir -p "$dir" "$programs"
cp "$3" "$dir/Ravlok.exe"
cp "$4" "$programs/ro_guarded.exe"
guarded="Z:$(printf '%s' "$programs/ro_guarded.exe" | tr / '\\')"
printf '[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=ro_guarded.exe\r\nProcessPath=%s --stay 300\r\n' \
  "$guarded" >"$dir/RavlokDat.ini"
chattr +i "$dir"
# Shown to hold: a file cannot be made there.
if touch "$dir/probe" 2>/dev/null; then
  echo "readonly_folder: $dir is still writable" >&2
  exit 1
fi
