#!/usr/bin/env bash
# The real Ravlok.exe from a folder whose path makes Ravlok.exe's path about
# 300 characters long, under each code page at once. It must find and read
# its settings there: they guard a probe program, so the probe's first start,
# about 10 seconds after Ravlok's, shows that the values were read (a file not
# found would show a box and start nothing; values read as empty would end
# the run after 2 seconds and start nothing). Ravlok is ended after that.
# Started through Wine's launcher: CreateProcessW under Wine takes no path of
# MAX_PATH characters or more.  long_path_run.sh BUILD_DIR RAVLOK_EXE
set -u
build=${1:?build folder}
exe=${2:?Ravlok.exe}
probe=$(dirname "$exe")/probe_app.exe
here=$(cd "$(dirname "$0")" && pwd)
export RAVLOK_HARNESS_DIR="$build/harness"
work=$(mktemp -d "$RAVLOK_HARNESS_DIR/long.XXXXXX")
trap 'rm -rf "$work"' EXIT
first_start_min_ms=9000
# A fresh prefix may take seconds more for a program's first start.
first_start_max_ms=25000
wait_steps=300 # of 0.1 s: past the latest first start

dos() { local p="Z:${1//\//\\}"; echo "$p"; }

run() { # code page, folder
  local cp=$1 folder=$2 name="longprobe$cp-$$.exe"
  mkdir -p "$folder" && cp "$exe" "$folder/Ravlok.exe" && cp "$probe" "$work/$name" || return 1
  printf '[SYSTEM]\r\nWorkTime=1\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=%s\r\nProcessPath=%s\r\n' \
    "$name" "$(dos "$work/$name")" >"$folder/RavlokDat.ini"
  local start now ms=-1
  start=$(date +%s%N)
  # From a short working folder: Wine warns about a long one and starts elsewhere.
  (cd "$work" && RAVLOK_CODEPAGE=$cp exec bash "$here/../../tools/wine-run.sh" \
    "$folder/Ravlok.exe" >"$folder.log" 2>&1) &
  local runner=$!
  for _ in $(seq "$wait_steps"); do
    if [ -s "$work/$name.log" ]; then
      now=$(date +%s%N)
      ms=$(((now - start) / 1000000))
      break
    fi
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
  done
  # The runner's child is Ravlok's own process.
  pkill -KILL -P "$runner" 2>/dev/null
  wait "$runner" 2>/dev/null
  local path
  path=$(dos "$folder/Ravlok.exe")
  if [ "$ms" -lt 0 ]; then
    echo "code page $cp: Ravlok.exe path of ${#path} characters: the guarded probe was never started"
    sed 's/^/    wine: /' "$folder.log"
    return 1
  fi
  echo "code page $cp: Ravlok.exe path of ${#path} characters: the guarded probe started after $ms ms"
  [ "$ms" -ge "$first_start_min_ms" ] && [ "$ms" -le "$first_start_max_ms" ]
}

pids=() fails=0
for cp in 936 1252; do
  # Two components: each under the file system's 255-byte bound.
  base="$work/$cp"
  first="$base/$(printf 'l%.0s' $(seq 150))"
  rest=$((300 - 11 - ${#first} - 2 - 1))
  run "$cp" "$first/$(printf 'p%.0s' $(seq "$rest"))" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fails=1; done
[ $fails = 0 ] && echo "both read their settings" || echo "FAILED: a copy did not read its settings"
exit $fails
