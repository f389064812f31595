#!/usr/bin/env bash
# Runs one Windows executable under the harness's Wine: the prefix of the
# chosen code page and desk (RAVLOK_DESK, "936-2" for the second of code page
# 936; the code page alone for the first), the harness's display, no Wine
# debug output.
# Output goes through a file: Wine daemons a program may start inherit its
# standard handles, and a pipe they hold open would never reach end-of-file.
# With RAVLOK_GTEST=1 the program is a GoogleTest executable, and it counts as
# passed only when the XML report it must write shows tests run and none
# failed, and every positive pattern of its --gtest_filter matched a test that
# ran: a program that ends early with code 0 has not passed, nor a filter
# naming a suite that no longer exists.
# Any program fails (exit 3) when its prefix's Wine server is gone during the
# run or when it returns.
set -u
dir=${RAVLOK_HARNESS_DIR:?RAVLOK_HARNESS_DIR names the harness state folder}
codepage=${RAVLOK_CODEPAGE:-936}
case "$codepage" in
  936) export LC_ALL=zh_CN.UTF-8 ;;
  1252) export LC_ALL=C.UTF-8 ;;
  *) echo "wine-run: unknown code page $codepage" >&2; exit 2 ;;
esac
desk=${RAVLOK_DESK:-$codepage}
case "$desk" in
  "$codepage" | "$codepage"-2) ;;
  *) echo "wine-run: desk $desk is not one of code page $codepage" >&2; exit 2 ;;
esac
export WINEPREFIX="$dir/prefix-$desk"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d"
export DISPLAY
DISPLAY=$(cat "$dir/display" 2>/dev/null) || { echo "wine-run: harness not started" >&2; exit 2; }

# The harness wrote "<pid> <start time>" of the prefix's persistent server;
# the start time tells a reused pid. (The server's working folder is no sign:
# it changes it for moments while it opens files.)
server_record="$dir/server-$desk"
server_alive() {
  local pid started stat
  { read -r pid started <"$server_record"; } 2>/dev/null || return 1
  [ -n "$pid" ] && stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  # The command name in parentheses holds no blank for wineserver. A server
  # that has ended stays in /proc as a zombie (state Z) until it is reaped,
  # which an init that reaps no orphans never does.
  case "$(cut -d' ' -f3 <<<"$stat")" in Z | X) return 1 ;; esac
  [ "$(cut -d' ' -f22 <<<"$stat")" = "$started" ]
}
if ! server_alive; then
  echo "wine-run: the Wine server of prefix-$desk is gone ($(cat "$server_record" 2>/dev/null || echo "never recorded")); restart the harness" >&2
  exit 3
fi

# "Suite.Test" of each test the report shows run to completion (a skipped or
# disabled one ran nothing), whatever the order of the attributes.
ran_tests() {
  local line name_re=' name="([^"]*)"' suite_re=' classname="([^"]*)"' name
  while IFS= read -r line; do
    [[ $line == *"<testcase "* && $line == *' result="completed"'* ]] || continue
    [[ $line =~ $name_re ]] || continue
    name=${BASH_REMATCH[1]}
    [[ $line =~ $suite_re ]] && echo "${BASH_REMATCH[1]}.$name"
  done <"$1"
}

# The filter GoogleTest uses: the last --gtest_filter argument, else GTEST_FILTER.
gtest_filter() {
  local arg filter=${GTEST_FILTER-}
  for arg in "$@"; do
    case "$arg" in --gtest_filter=*) filter=${arg#--gtest_filter=} ;; esac
  done
  printf '%s' "$filter"
}

# Each positive pattern (before the first "-"; ":" between patterns; "*" and
# "?" the only wildcards) must match a test that ran: a renamed suite would
# otherwise leave its part of the filter running nothing, unseen.
filter_matched() { # filter, the tests run one a line
  local filter=$1 ran=$2 patterns pattern glob test found ok=0
  IFS=: read -ra patterns <<<"${filter%%-*}"
  for pattern in "${patterns[@]}"; do
    [ -n "$pattern" ] || continue
    # Every other character is taken as itself.
    glob=$(sed 's/[^*?]/\\&/g' <<<"$pattern")
    found=0
    while IFS= read -r test; do
      # shellcheck disable=SC2053 # the glob is the point
      [[ -n $test && $test == $glob ]] && { found=1; break; }
    done <<<"$ran"
    if [ $found = 0 ]; then
      echo "wine-run: the pattern '$pattern' of --gtest_filter=$filter matched no test that ran" >&2
      ok=1
    fi
  done
  return $ok
}

log=$(mktemp "$dir/run.XXXXXX")
# Where the program's output goes, as Wine names it, for a test that reads
# what the programs it starts print there: Wine gives a process it starts
# its parent's standard error whatever handles it is given, and the debug
# output a test may ask of a program (WINEDEBUG in its environment) goes there.
export RAVLOK_OUTPUT_FILE="Z:${log//\//\\}"
report=""
if [ "${RAVLOK_GTEST:-0}" = 1 ]; then
  report="$log.xml"
  # Linux folders are drive Z: under Wine.
  export GTEST_OUTPUT="xml:Z:${report//\//\\}"
fi

wine "$@" >"$log" 2>&1 </dev/null &
program=$!
lost=0
# Without its server a program may never end: watch the server meanwhile.
while kill -0 "$program" 2>/dev/null; do
  if ! server_alive; then
    lost=1
    kill -KILL "$program" 2>/dev/null
    break
  fi
  sleep 0.5
done
wait "$program"
rc=$?
cat "$log"
rm -f "$log"

if [ $lost = 1 ]; then
  rm -f "$report"
  echo "wine-run: the Wine server of prefix-$desk went away during the run; the program was ended" >&2
  exit 3
fi
# The loop above looks only every half second, and a program may return, even
# with code 0, after losing its server.
if ! server_alive; then
  rm -f "$report"
  echo "wine-run: the Wine server of prefix-$desk went away during the run (exit code $rc)" >&2
  exit 3
fi
if [ -n "$report" ]; then
  if [ ! -s "$report" ]; then
    echo "wine-run: no test report written (exit code $rc): the tests did not run" >&2
    [ $rc = 0 ] && rc=4
    exit "$rc"
  fi
  head=$(grep -m1 -o '<testsuites [^>]*>' "$report")
  attr() { sed -n "s/.* $1=\"\([0-9]*\)\".*/\1/p" <<<"$head"; }
  tests=$(attr tests) failures=$(attr failures) errors=$(attr errors)
  completed=$(grep -c 'result="completed"' "$report")
  ran=$(ran_tests "$report")
  rm -f "$report"
  if [ "${tests:-0}" -le 0 ] || [ "$completed" -le 0 ] || [ "${failures:-1}" -ne 0 ] ||
    [ "${errors:-1}" -ne 0 ]; then
    echo "wine-run: the test report shows ${tests:-no} tests, $completed run, ${failures:-?} failed, ${errors:-?} errors" >&2
    [ $rc = 0 ] && rc=4
    exit "$rc"
  fi
  if ! filter_matched "$(gtest_filter "$@")" "$ran"; then
    [ $rc = 0 ] && rc=4
    exit "$rc"
  fi
fi
exit $rc
