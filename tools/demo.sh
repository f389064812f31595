#!/usr/bin/env bash
# Sets up the machine, builds Ravlok and runs it once under Wine on the sample
# settings (one minute, guarding notepad.exe, error dialogs closed) with its
# log turned on, telling what happens as it happens, then shows the log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# RAVLOK_BUILD: the build folder, absolute or relative to the repository.
build=${RAVLOK_BUILD:-build}

bash tools/build.sh Ravlok window_maker
build=$(cd "$build" && pwd)

demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp "$build/bin/Ravlok.exe" "$demo/"
# The sample as shipped, with the log turned on; still UTF-16 LE with its mark.
{
  printf '\xff\xfe'
  iconv -f UTF-16 -t UTF-8 sample/RavlokDat.ini | sed 's/^Log=0\r$/Log=1\r/' | iconv -f UTF-8 -t UTF-16LE
} >"$demo/RavlokDat.ini"

echo "Starting Wine under Xvfb (the first run makes its prefixes, about a minute)..."
tools/harness.sh start "$build" 936 >/dev/null
export RAVLOK_HARNESS_DIR="$build/harness"
prefix="$RAVLOK_HARNESS_DIR/prefix-936"

# A notepad.exe of this demo's Wine prefix: any other of the user's (another
# prefix, another program) is none of the demo's business.
ours() {
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"
}
notepad_pid() {
  local pid
  for pid in $(pgrep -f 'system32\\notepad.exe' || true); do
    if ours "$pid"; then echo "$pid"; return; fi
  done
}

watched=() # Linux ids of the notepad.exe processes Ravlok started in this demo
cleanup() {
  local pid
  for pid in "${watched[@]}"; do
    if ours "$pid"; then kill "$pid" 2>/dev/null || true; fi
  done
  tools/harness.sh stop "$build" >/dev/null 2>&1 || true
}
trap cleanup EXIT

say() { printf '[%s s] %s\n' "$(awk -v a="$(date +%s.%N)" -v b="$t0" 'BEGIN { printf "%5.1f", a - b }')" "$*"; }

# An application-error dialog of another program, as a crashed one leaves.
windows() { local p="Z:${1//\//\\}"; echo "$p"; }
printf 'dialog destroy demo.exe - 应用程序错误\n' >"$demo/dialog.txt"
tools/wine-run.sh "$build/bin/window_maker.exe" "$(windows "$demo/dialog.txt")" \
  "$(windows "$demo/dialog.ready")" "$(windows "$demo/dialog.log")" >/dev/null 2>&1 &
for _ in $(seq 200); do [ -s "$demo/dialog.ready" ] && break; sleep 0.1; done
echo "An error dialog titled \"demo.exe - 应用程序错误\" is on the screen, as a crashed program leaves it."

echo "Ravlok.exe runs in $demo on these settings:"
iconv -f UTF-16 -t UTF-8 "$demo/RavlokDat.ini" | grep -v '^;' | grep -v '^\s*$' | tr -d '\r' | sed 's/^/    /'
t0=$(date +%s.%N)
tools/wine-run.sh "$demo/Ravlok.exe" &
ravlok=$!
say "Ravlok started"

closed=0 seen="" killed=0 starts=0
while kill -0 "$ravlok" 2>/dev/null; do
  if [ $closed -eq 0 ] && grep -q '^close' "$demo/dialog.log" 2>/dev/null; then
    say "Ravlok closed the error dialog"
    closed=1
  fi
  pid=$(notepad_pid)
  if [ -n "$pid" ] && [ "$pid" != "$seen" ]; then
    starts=$((starts + 1))
    if [ $starts -eq 1 ]; then say "Ravlok started notepad.exe (Linux pid $pid)"; else say "Ravlok started notepad.exe again (Linux pid $pid)"; fi
    seen=$pid
    watched+=("$pid")
    start_time=$(date +%s)
  fi
  if [ -n "$pid" ] && [ $killed -eq 0 ] && [ $(( $(date +%s) - start_time )) -ge 5 ]; then
    kill "$pid"
    killed=1
    say "demo: notepad.exe killed; Ravlok should start it again within 10 s"
  fi
  sleep 0.2
done
wait "$ravlok"
code=$?
say "Ravlok ended with exit code $code"
[ $closed -eq 1 ] || say "note: the error dialog was not seen closed"
echo "What Ravlok recorded in $demo/RavlokLog.txt:"
if [ -f "$demo/RavlokLog.txt" ]; then
  sed '1s/^\xEF\xBB\xBF//' "$demo/RavlokLog.txt" | tr -d '\r' | sed 's/^/    /'
else
  echo "    (no log was written)"
fi
[ $code -eq 0 ] && [ $starts -ge 2 ] && [ $closed -eq 1 ]
