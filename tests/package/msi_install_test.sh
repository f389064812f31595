#!/usr/bin/env bash
# msi_install_test.sh BUILD_DIR UNPACKED_DIR PROBE_EXE
# The Windows Installer package under Wine's msiexec, in a Wine prefix of its
# own (64-bit, code page 936), made for this run and removed after it: an
# install there puts values under HKLM and files under Program Files that no
# other test must meet. In turn: the install over a RavlokDat.ini already
# there, a repair, the installed Ravlok.exe guarding from its folder (its log
# beside it; with the folder read-only only the log missing; with LogFolder
# the log in the user's own folder), the upgrade to a newer version built
# here from the same source, another build of that version, the older
# package refused, the uninstall while a Ravlok runs, and at last an install
# into an empty folder and its uninstall.
# UNPACKED_DIR: where the package test left the unpacked ZIP and the package.
# PROBE_EXE: a program to guard (tests/helpers/probe_app.cpp).
set -u
build=$(cd "${1:?build folder}" && pwd)
unpacked=${2:?folder of the unpacked package}
probe=${3:?probe program}
root=$(cd "$(dirname "$0")/../.." && pwd)
files=$(echo "$unpacked"/Ravlok-*-win32)
msi="$files.msi"
[ -d "$files" ] && [ -f "$msi" ] || { echo "FAIL: no unpacked package and MSI in $unpacked"; exit 1; }

work="$build/msi-test"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d"
export LC_ALL=zh_CN.UTF-8 DISPLAY
DISPLAY=$(cat "$build/harness/display" 2>/dev/null) || { echo "FAIL: the harness's display is not there"; exit 1; }
folder="$WINEPREFIX/drive_c/Program Files (x86)/Ravlok"
folder_win='C:\Program Files (x86)\Ravlok'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Ravlok'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
user_logs="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Ravlok"

cleanup() {
  [ -d "$folder" ] && chattr -i "$folder" 2>/dev/null
  wineserver -k </dev/null >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
cleanup
mkdir -p "$work/prefix"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { # description, then the command that must succeed
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
began=$(date +%s%N)
elapsed() { echo "$((($(date +%s%N) - began) / 1000000)) ms"; }

# Daemons inherit the first Wine program's standard handles: none here.
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
echo "prefix made after $(elapsed)"
mkdir -p "$WINEPREFIX/drive_c/probe"

win() { printf 'Z:%s' "${1//\//\\}"; }
# msiexec's exit code: the shell sees only its low byte (1603 arrives as 67).
msiexec() { # options...
  wine msiexec "$@" </dev/null >"$work/msiexec.out" 2>&1
}
reg_query() { # key, then reg's options; what it prints, without CRs and blank lines
  wine reg query "$@" </dev/null 2>/dev/null | tr -d '\r' | grep -v '^$'
}
# "<type> <data>" of a value; a 32-bit package writes the 32-bit view of
# HKLM\Software (the machine's keys of 32-bit programs).
value() { # key, name
  reg_query "$1" /v "$2" /reg:32 | sed -n "s/^    $2    \(REG_[A-Z_]*\)    /\1 /p"
}
gone() { ! wine reg query "$@" </dev/null >/dev/null 2>&1; }
# The entries of Programs and Features, in both views: "<key> <DisplayVersion>".
ravlok_entries() {
  local view
  for view in 32 64; do
    reg_query "$uninstall_key" /s /reg:$view | awk '
      /^HKEY/ { if (name == "Ravlok") print key, version; key = $0; sub(/.*\\/, "", key); name = ""; version = "" }
      /^    DisplayName    / { name = $3 }
      /^    DisplayVersion    / { version = $3 }
      END { if (name == "Ravlok") print key, version }'
  done
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
exe_version() {
  i686-w64-mingw32-windres -i "$1" -O rc 2>/dev/null |
    sed -n 's/^ *FILEVERSION \([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\) *$/\1.\2.\3.\4/p'
}
same_files() { # folder: the installed files are the package's
  local file
  for file in Ravlok.exe RavlokEvents.dll README.txt; do cmp -s "$1/$file" "$files/$file" || return 1; done
}

# Settings of an administrator's that guard a probe, checked every second,
# in code page 936 with a comment of their own: kept byte for byte. Each run
# of Ravlok guards a probe of its own name, which writes its own record: a
# probe the run before started never counts for the next. The probe ends at
# once, so each check starts it again.
run=0
next_settings() { # extra [SYSTEM] line: the settings of the next run, in the folder
  run=$((run + 1))
  cp "$probe" "$WINEPREFIX/drive_c/probe/msiprobe$run.exe"
  printf '; \xd7\xd4\xbc\xba\xb5\xc4\xc9\xe8\xd6\xc3\r\n[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\n%b[ProcessSafe]\r\nMode=1\r\nProcessName=msiprobe%s.exe\r\nProcessPath=C:\\probe\\msiprobe%s.exe\r\nInterval=1\r\n' \
    "$1" "$run" "$run" >"$work/admin.ini"
  cp "$work/admin.ini" "$folder/RavlokDat.ini"
}
# Starts the installed Ravlok.exe from its folder and waits until it has
# started its probe (a guarded program's first check comes after a second).
ravlok=""
start_ravlok() {
  local record="$WINEPREFIX/drive_c/probe/msiprobe$run.exe.log" step
  wine "$folder_win\\Ravlok.exe" </dev/null >"$work/ravlok.out" 2>&1 &
  ravlok=$!
  for step in $(seq 300); do
    [ -s "$record" ] && return 0
    kill -0 "$ravlok" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}
end_ravlok() {
  kill -KILL "$ravlok" 2>/dev/null
  wait "$ravlok" 2>/dev/null
  ravlok=""
}
# Ravlok writes the line of a start once the start returns: it may come a
# moment after the probe's own record.
logged() { # file, text
  local step
  for step in $(seq 100); do
    [ -f "$1" ] && grep -q "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}

# --- The install over an administrator's RavlokDat.ini -----------------------
version=$(exe_version "$files/Ravlok.exe")
mkdir -p "$folder"
next_settings ""
msiexec /i "$(win "$msi")" /qn
code=$?
check "msiexec /i $(basename "$msi") /qn: exit code $code" [ $code -eq 0 ]
check "Ravlok.exe, RavlokEvents.dll and README.txt in Program Files (x86)\\Ravlok" same_files "$folder"
check "nothing in the 64-bit Program Files" [ ! -e "$WINEPREFIX/drive_c/Program Files/Ravlok" ]
check "the RavlokDat.ini there before kept byte for byte" cmp -s "$folder/RavlokDat.ini" "$work/admin.ini"
entry=$(value "$run_key" Ravlok)
check "Run value Ravlok: $entry" [ "$entry" = "REG_SZ \"$folder_win\\Ravlok.exe\"" ]
messages=$(value "$source_key" EventMessageFile)
check "event source EventMessageFile: $messages" [ "$messages" = "REG_EXPAND_SZ $folder_win\\RavlokEvents.dll" ]
types=$(value "$source_key" TypesSupported)
check "event source TypesSupported: $types" [ "$types" = "REG_DWORD 0x7" ]
installed=$(exe_version "$folder/Ravlok.exe")
entries=$(ravlok_entries)
check "one entry in Programs and Features, with the installed Ravlok.exe's version $installed: $entries" \
  [ "$entries" = "$(product_code "$msi") $installed" ]
details=$(reg_query "$uninstall_key\\$(product_code "$msi")" /reg:32)
check "its publisher: Ravlok" grep -qxF "    Publisher    REG_SZ    Ravlok" <<<"$details"
check "its help link: the installed README.txt" \
  grep -qxF "    HelpLink    REG_SZ    $folder_win\\README.txt" <<<"$details"

# A repair that reinstalls every file (what msiexec /fa does; Wine's msiexec
# has no /f): a missing file comes back, the settings stay.
rm "$folder/README.txt"
msiexec /i "$(win "$msi")" REINSTALL=ALL REINSTALLMODE=amus /qn
code=$?
check "a repair (REINSTALL=ALL REINSTALLMODE=amus): exit code $code" [ $code -eq 0 ]
check "the repair put back README.txt" same_files "$folder"
check "the repair kept RavlokDat.ini byte for byte" cmp -s "$folder/RavlokDat.ini" "$work/admin.ini"
echo "installed and repaired after $(elapsed)"

# --- The installed Ravlok.exe ------------------------------------------------
if start_ravlok; then
  pass "the installed Ravlok.exe, started from its folder, started the guarded probe"
  check "its log beside it tells the start" logged "$folder/RavlokLog.txt" "Started ProcessSafe pid="
else
  fail "the installed Ravlok.exe started nothing: $(cat "$work/ravlok.out")"
fi
end_ravlok
# A folder the user cannot write to, as Program Files is for one who is no
# administrator: Ravlok guards all the same, and only its log is missing.
mv "$folder/RavlokLog.txt" "$work/first-log.txt"
next_settings ""
chattr +i "$folder"
check "the read-only folder takes no file" sh -c "! touch '$folder/x' 2>/dev/null"
if start_ravlok; then pass "from a read-only folder Ravlok still guards"; else fail "from a read-only folder Ravlok started nothing"; fi
end_ravlok
check "and writes no log there" [ ! -e "$folder/RavlokLog.txt" ]
# LogFolder=%LOCALAPPDATA%\Ravlok, as the sample suggests for this case: the
# log in the user's own folder, made for it.
chattr -i "$folder"
next_settings 'LogFolder=%LOCALAPPDATA%\\Ravlok\r\n'
chattr +i "$folder"
check "the user's folder is not there yet" [ ! -e "$user_logs" ]
if start_ravlok; then pass "with LogFolder from the read-only folder Ravlok guards"; else fail "with LogFolder Ravlok started nothing"; fi
end_ravlok
check "LogFolder=%LOCALAPPDATA%\\Ravlok: the log in the user's folder, made for it" \
  logged "$user_logs/RavlokLog.txt" "Started ProcessSafe pid="
chattr -i "$folder"
mv "$work/first-log.txt" "$folder/RavlokLog.txt"
echo "Ravlok ran after $(elapsed)"

# --- Upgrades ----------------------------------------------------------------
# A newer version from the same source: the third part of the version up by
# one (Windows Installer compares the first three).
IFS=. read -r major minor patch fourth <<<"$version"
newer="$major.$minor.$((patch + 1)).$fourth"
bash "$root/tools/make-msi.sh" "$files" "$work/newer.msi" "$newer" >"$work/make.out" 2>&1 ||
  fail "the newer package could not be built: $(cat "$work/make.out")"
msiexec /i "$(win "$work/newer.msi")" /qn
code=$?
check "version $newer over $version: exit code $code" [ $code -eq 0 ]
entries=$(ravlok_entries)
check "one entry, the new version: $entries" [ "$entries" = "$(product_code "$work/newer.msi") $newer" ]
check "the files are there" same_files "$folder"
check "the upgrade kept RavlokDat.ini byte for byte" cmp -s "$folder/RavlokDat.ini" "$work/admin.ini"
check "the Run value is there" [ "$(value "$run_key" Ravlok)" = "$entry" ]
check "the event source is there" [ "$(value "$source_key" EventMessageFile)" = "$messages" ]
# Another build of the same version replaces it too: one entry still.
bash "$root/tools/make-msi.sh" "$files" "$work/rebuilt.msi" "$newer" >/dev/null 2>&1
msiexec /i "$(win "$work/rebuilt.msi")" /qn
code=$?
entries=$(ravlok_entries)
check "another build of $newer: exit code $code" [ $code -eq 0 ]
check "it replaced the first: one entry, $entries" [ "$entries" = "$(product_code "$work/rebuilt.msi") $newer" ]
# The older package over the newer one is refused, and changes nothing.
msiexec /i "$(win "$msi")" /qn
code=$?
check "version $version over $newer refused: exit code $code" [ $code -ne 0 ]
check "still the one entry of $newer" [ "$(ravlok_entries)" = "$entries" ]
check "the files as they were" same_files "$folder"
check "the settings as they were" cmp -s "$folder/RavlokDat.ini" "$work/admin.ini"
echo "upgraded after $(elapsed)"

# --- The uninstall, with a Ravlok running --------------------------------------
next_settings ""
start_ravlok || fail "the Ravlok to run through the uninstall started nothing"
msiexec /x "$(win "$work/rebuilt.msi")" /qn
code=$?
check "msiexec /x /qn: exit code $code" [ $code -eq 0 ]
check "the Ravlok that runs is not ended" kill -0 "$ravlok"
check "RavlokEvents.dll removed" [ ! -e "$folder/RavlokEvents.dll" ]
check "README.txt removed" [ ! -e "$folder/README.txt" ]
# Windows removes a running program's file only at the next restart; Wine
# leaves it.
[ -e "$folder/Ravlok.exe" ] && echo "note: Ravlok.exe, running, is still there"
check "the Run value removed" gone "$run_key" /v Ravlok /reg:32
check "the event source removed" gone "$source_key"
check "no entry in Programs and Features" [ -z "$(ravlok_entries)" ]
check "RavlokDat.ini left byte for byte" cmp -s "$folder/RavlokDat.ini" "$work/admin.ini"
check "the log left" [ -s "$folder/RavlokLog.txt" ]
end_ravlok

# --- An empty folder -------------------------------------------------------------
rm -rf "$folder"
msiexec /i "$(win "$msi")" /qn
code=$?
check "into an empty folder: exit code $code" [ $code -eq 0 ]
check "the sample installed as RavlokDat.ini" cmp -s "$folder/RavlokDat.ini" "$files/RavlokDat.ini"
msiexec /x "$(win "$msi")" /qn
code=$?
check "its uninstall: exit code $code" [ $code -eq 0 ]
left=$(cd "$folder" 2>/dev/null && ls -A | tr '\n' ' ')
check "only RavlokDat.ini left: $left" [ "$left" = "RavlokDat.ini " ]
check "the Run value removed" gone "$run_key" /v Ravlok /reg:32
check "the event source removed" gone "$source_key"

echo "done after $(elapsed)"
if [ $failures -ne 0 ]; then
  echo "msi install: $failures check(s) failed"
  exit 1
fi
echo "msi install: all checks passed"
