#!/usr/bin/env bash
# LogFolder on the real Ravlok.exe, its cases side by side: one copy of
# Ravlok for each, in a folder of its own, all started at once in the second
# prefix of the code page given. Each guards a probe of its own, checked
# every second, with Log=1 and EventLog=1; Wine prints the reports on
# standard error with WINEDEBUG=+eventlog. A folder that is made shows the
# log there; one that cannot be made or written shows the LogFailed report
# (event 502, an error) and no log anywhere; every copy starts its probe,
# so each guards on. Each copy is ended once it has shown it.
#   log_folder_run.sh BUILD_DIR RAVLOK_EXE PROBE_EXE CODEPAGE
set -u
build=$(cd "${1:?build folder}" && pwd)
exe=${2:?Ravlok.exe}
probe=${3:?probe program}
codepage=${4:?code page}
case "$codepage" in
  936) export LC_ALL=zh_CN.UTF-8 ;;
  1252) export LC_ALL=C.UTF-8 ;;
  *) echo "log_folder_run: no code page $codepage" >&2; exit 2 ;;
esac
harness="$build/harness"
export WINEPREFIX="$harness/prefix-$codepage-2" WINEDEBUG=+eventlog
export WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d" DISPLAY
DISPLAY=$(cat "$harness/display" 2>/dev/null) || { echo "log_folder_run: harness not started" >&2; exit 2; }
work=$(mktemp -d "$harness/logfolder-$codepage.XXXXXX")
locked="$work/locked"
trap 'chattr -i "$locked" 2>/dev/null; rm -rf "$work"' EXIT
wait_steps=300 # of 0.1 s

win() { printf 'Z:%s' "${1//\//\\}"; }
# Settings in UTF-16 with a byte-order mark, as the sample is saved: a
# LogFolder of Chinese characters reaches Ravlok as the code page reads it.
settings() { # case, LogFolder value
  printf '[SYSTEM]\r\nWorkTime=1\r\nLog=1\r\nEventLog=1\r\nLogFolder=%s\r\n[ProcessSafe]\r\nMode=1\r\nProcessName=probe-%s.exe\r\nProcessPath=%s\r\nInterval=1\r\n' \
    "$2" "$1" "$(win "$work/probes/probe-$1.exe")" | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; }
}

# A file where a folder would have to be made, a folder nobody can write
# to (root included), a variable naming a folder of Chinese characters.
mkdir -p "$work/probes" "$locked" "$work/变量 目录"
echo x >"$work/a file"
chattr +i "$locked"
if touch "$locked/x" 2>/dev/null; then echo "log_folder_run: $locked is still writable"; exit 1; fi
export RAVLOK_LOG_TEST="$(win "$work/变量 目录")"

# case | LogFolder | where the log goes (empty: LogFailed with this code)
cases=(
  "variable|%RAVLOK_LOG_TEST%\\logs|$work/变量 目录/logs"
  "relative|logs\\run|$work/relative/logs/run"
  "missing|$(win "$work/new/deeper")|$work/new/deeper"
  "under-a-file|$(win "$work/a file")\\sub|3"
  "read-only|$(win "$locked")|5"
)
# A name the code page has no characters for cannot pass: not one of 1252.
if [ "$codepage" = 936 ]; then cases+=("chinese|日志|$work/chinese/日志"); else cases+=("chinese|日志|123"); fi

pids=()
for case_line in "${cases[@]}"; do
  IFS='|' read -r name value _ <<<"$case_line"
  mkdir -p "$work/$name"
  cp "$exe" "$work/$name/Ravlok.exe"
  cp "$probe" "$work/probes/probe-$name.exe"
  settings "$name" "$value" >"$work/$name/RavlokDat.ini"
done
for case_line in "${cases[@]}"; do
  IFS='|' read -r name _ _ <<<"$case_line"
  wine "$work/$name/Ravlok.exe" </dev/null >/dev/null 2>"$work/$name.err" &
  pids+=($!)
done

failures=0
fail() { echo "FAIL: code page $codepage, $*"; failures=$((failures + 1)); }
pass() { echo "ok: code page $codepage, $*"; }
# Until the test holds: the probe's record, and the log line or the report.
shown() { # case, where
  [ -s "$work/probes/probe-$1.exe.log" ] || return 1
  case "$2" in
    [0-9]*) grep -q 'eventlog:ReportEventW L"LogFailed' "$work/$1.err" ;;
    *) [ -f "$2/RavlokLog.txt" ] && grep -q "Started ProcessSafe pid=" "$2/RavlokLog.txt" ;;
  esac
}
for i in "${!cases[@]}"; do
  IFS='|' read -r name value where <<<"${cases[$i]}"
  for _ in $(seq "$wait_steps"); do
    shown "$name" "$where" && break
    sleep 0.1
  done
  kill -KILL "${pids[$i]}" 2>/dev/null
  wait "${pids[$i]}" 2>/dev/null
  [ -s "$work/probes/probe-$name.exe.log" ] && guarded=", and guards" || guarded=", but started nothing"
  reports=$(grep -c 'eventlog:ReportEventW L"LogFailed' "$work/$name.err")
  case "$where" in
    [0-9]*)
      line=$(grep -a 'eventlog:ReportEventW L"LogFailed' "$work/$name.err" | head -1)
      # The report's type and ID, on Wine's line before its string.
      kind=$(grep -a -B1 'eventlog:ReportEventW L"LogFailed' "$work/$name.err" | head -1)
      if [[ $line == *"L\"LogFailed code=$where folder=<"* ]] && [ "$reports" -eq 1 ] &&
        [[ $kind == *"ReportEventW ("*",0x0001,0x0000,0x000001f6,"* ]] && [ -n "${guarded##*nothing}" ]; then
        pass "$name (LogFolder=$value): LogFailed code=$where once, error 502$guarded"
      else
        fail "$name (LogFolder=$value): $reports LogFailed report(s): ${line#*ReportEventW } ${kind#*ReportEventW }$guarded"
      fi
      logs=$(find "$work" -name 'RavlokLog.txt' -path "$work/$name/*" | tr '\n' ' ')
      [ -z "$logs" ] || fail "$name: a log was written: $logs"
      ;;
    *)
      if [ -f "$where/RavlokLog.txt" ] && grep -q "Started ProcessSafe pid=" "$where/RavlokLog.txt" &&
        grep -qF "LogFolder=\"" "$where/RavlokLog.txt" && [ "$reports" -eq 0 ] && [ -n "${guarded##*nothing}" ]; then
        pass "$name (LogFolder=$value): the log in ${where#"$work/"}, made$guarded"
      else
        fail "$name (LogFolder=$value): no log in $where ($reports LogFailed report(s))$guarded"
      fi
      [ -e "$work/$name/RavlokLog.txt" ] && [ "$where" != "$work/$name" ] && fail "$name: a log beside Ravlok.exe too"
      left=$(find "$where" -name 'RavlokWrite-*' | tr '\n' ' ')
      [ -z "$left" ] || fail "$name: the folder's try left $left"
      ;;
  esac
done
[ $failures = 0 ] && echo "log folder: all ${#cases[@]} cases hold" || echo "log folder: $failures case(s) failed"
exit $((failures > 0))
