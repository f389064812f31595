#!/usr/bin/env bash
# The real Ravlok.exe from a folder whose path makes Ravlok.exe's path about
# 300 characters long, under each code page at once: it finds its settings
# (WorkTime 0), so it ends with exit code 0 about 2 seconds after its start
# and shows no box (a box would wait for its user until the bound).
# Started through Wine's launcher: CreateProcessW under Wine takes no path of
# MAX_PATH characters or more.  long_path_run.sh BUILD_DIR RAVLOK_EXE
set -u
build=${1:?build folder}
exe=${2:?Ravlok.exe}
here=$(cd "$(dirname "$0")" && pwd)
export RAVLOK_HARNESS_DIR="$build/harness"
work=$(mktemp -d "$RAVLOK_HARNESS_DIR/long.XXXXXX")
trap 'rm -rf "$work"' EXIT
bound=20

run() { # code page, folder
  local cp=$1 folder=$2 start end rc
  mkdir -p "$folder" && cp "$exe" "$folder/Ravlok.exe" || return 1
  printf '[SYSTEM]\r\nWorkTime=0\r\n' >"$folder/RavlokDat.ini"
  start=$(date +%s%N)
  # From a short working folder: Wine warns about a long one and starts elsewhere.
  (cd "$work" && RAVLOK_CODEPAGE=$cp timeout "$bound" bash "$here/../../tools/wine-run.sh" \
    "$folder/Ravlok.exe" >"$folder.log" 2>&1)
  rc=$?
  end=$(date +%s%N)
  local ms=$(((end - start) / 1000000))
  local dos="Z:${folder//\//\\}\\Ravlok.exe"
  echo "code page $cp: Ravlok.exe path of ${#dos} characters, exit code $rc after $ms ms"
  [ "$rc" = 0 ] && [ "$ms" -ge 1900 ] && [ "$ms" -le 8000 ]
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
[ $fails = 0 ] && echo "both found their settings" || echo "FAILED: a copy did not end as it should"
exit $fails
