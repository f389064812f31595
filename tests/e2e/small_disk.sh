#!/usr/bin/env bash
# A file system of its own, small enough to fill in a moment (a 128 KiB tmpfs),
# holding a copy of Ravlok.exe, for the log on a full disk.
#   small_disk.sh make FOLDER RAVLOK_EXE | remove FOLDER
set -eu
action=$1
dir=$2
if mountpoint -q "$dir" 2>/dev/null; then
  umount "$dir" 2>/dev/null || umount -l "$dir"
fi
rm -rf "$dir"
[ "$action" = remove ] && exit 0
mkdir -p "$dir"
mount -t tmpfs -o size=128k,mode=0777 ravlok-small-disk "$dir"
cp "$3" "$dir/Ravlok.exe"
