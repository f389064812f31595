#!/usr/bin/env bash
# tools/wine-run.sh fails a program whose prefix's Wine server is gone before,
# during or at the end of its run, with or without a GoogleTest report, and
# otherwise passes on the program's own exit code.
set -u
. "$(dirname "$0")/fake_harness.sh"
export FAKE_REPORT=$work/report.xml
cat >"$FAKE_REPORT" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="1" failures="0" disabled="0" errors="0" time="0.1" name="AllTests">
  <testsuite name="Title" tests="1" failures="0" disabled="0" skipped="0" errors="0" time="0.1">
    <testcase name="Marker" file="t.cpp" line="1" status="run" result="completed" time="0.1" classname="Title" />
  </testsuite>
</testsuites>
XML

gone="went away during the run"
# name | RAVLOK_GTEST | exit code | texts of the output | what the program does
while IFS='|' read -r name gtest code texts program; do
  fresh_server
  start=$(date +%s%N)
  RAVLOK_GTEST=$gtest expect "$name" "$code" "$texts" "$program"
  ms=$((($(date +%s%N) - start) / 1000000))
  # A program that lost its server is ended at the next look, not left to run.
  [ "$ms" -lt 10000 ] || { echo "FAIL $name: took $ms ms"; failed=1; }
done <<CASES
server_kept_exit_0|0|0||return-0
server_kept_exit_7|0|7||return-7
lost_at_the_end_exit_0|0|3|$gone (exit code 0)|lose-server-return-0
lost_and_left_hanging|0|3|$gone;the program was ended|lose-server-hang
gtest_report_server_kept|1|0||report
gtest_report_lost_at_the_end|1|3|$gone (exit code 0)|report-lose-server
CASES

# A server already gone: nothing is run.
fresh_server
kill "${servers[-1]}"
expect server_gone_before_the_start 3 "is gone" return-0

# Each desk has a server of its own: a run on the second desk goes by that
# one, whatever becomes of the first desk's.
fresh_server
RAVLOK_DESK=936-2 fresh_server
kill "${servers[-1]}"
RAVLOK_DESK=936-2 expect second_desk_server_gone 3 "prefix-936-2 is gone" return-0
RAVLOK_DESK=936 expect first_desk_server_kept 0 "" return-0
RAVLOK_DESK=936-2 fresh_server
kill "${servers[-3]}"
RAVLOK_DESK=936-2 expect first_desk_gone_second_kept 0 "" return-0
RAVLOK_DESK=1252-2 expect desk_of_another_code_page 2 "is not one of code page 936" return-0

exit $failed
