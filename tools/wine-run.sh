#!/usr/bin/env bash
# Runs one Windows executable under the harness's Wine: its own prefix for the
# chosen code page, the harness's display, no Wine debug output.
# Output goes through a file: Wine daemons a program may start inherit its
# standard handles, and a pipe they hold open would never reach end-of-file.
set -u
dir=${RAVLOK_HARNESS_DIR:?RAVLOK_HARNESS_DIR names the harness state folder}
codepage=${RAVLOK_CODEPAGE:-936}
case "$codepage" in
  936) export LC_ALL=zh_CN.UTF-8 ;;
  1252) export LC_ALL=C.UTF-8 ;;
  *) echo "wine-run: unknown code page $codepage" >&2; exit 2 ;;
esac
export WINEPREFIX="$dir/prefix-$codepage"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d"
export DISPLAY
DISPLAY=$(cat "$dir/display" 2>/dev/null) || { echo "wine-run: harness not started" >&2; exit 2; }

log=$(mktemp "$dir/run.XXXXXX")
wine "$@" >"$log" 2>&1 </dev/null
rc=$?
cat "$log"
rm -f "$log"
exit $rc
