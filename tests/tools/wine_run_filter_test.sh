#!/usr/bin/env bash
# tools/wine-run.sh fails a GoogleTest run when a positive pattern of its
# --gtest_filter (or GTEST_FILTER) matched no test that ran to completion, and
# names the pattern: a renamed suite must not leave its part of a filter
# running nothing. The program is a stand-in that writes the report below.
set -u
. "$(dirname "$0")/fake_harness.sh"
export FAKE_REPORT=$work/report.xml RAVLOK_GTEST=1
cat >"$FAKE_REPORT" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="7" failures="0" disabled="1" errors="0" time="1.0" name="AllTests">
  <testsuite name="Repeat" tests="2" failures="0" disabled="0" skipped="0" errors="0" time="0.2">
    <testcase name="OnePass" file="r.cpp" line="1" status="run" result="completed" time="0.1" classname="Repeat" />
    <testcase name="TwoPasses" file="r.cpp" line="9" status="run" result="completed" time="0.1" classname="Repeat" />
  </testsuite>
  <testsuite name="Title" tests="1" failures="0" disabled="0" skipped="0" errors="0" time="0.1">
    <testcase name="Marker" file="t.cpp" line="1" status="run" result="completed" time="0.1" classname="Title" />
  </testsuite>
  <testsuite name="Widths/Period" tests="2" failures="0" disabled="0" skipped="0" errors="0" time="0.2">
    <testcase name="Shape/0" value_param="1" file="p.cpp" line="5" status="run" result="completed" time="0.1" classname="Widths/Period" />
    <testcase name="Shape/1" value_param="60" file="p.cpp" line="5" status="run" result="completed" time="0.1" classname="Widths/Period" />
  </testsuite>
  <testsuite name="Later" tests="1" failures="0" disabled="0" skipped="1" errors="0" time="0">
    <testcase name="Skipped" file="l.cpp" line="1" status="run" result="skipped" time="0" classname="Later">
      <skipped message="l.cpp:2&#x0A;"><![CDATA[l.cpp:2
]]></skipped>
    </testcase>
  </testsuite>
  <testsuite name="Off" tests="1" failures="0" disabled="1" skipped="0" errors="0" time="0">
    <testcase name="DISABLED_Never" file="o.cpp" line="1" status="notrun" result="suppressed" time="0" classname="Off" />
  </testsuite>
</testsuites>
XML

fresh_server
# name | exit code | texts of the output | GTEST_FILTER | the filter arguments
while IFS='|' read -r name code texts env_filter args; do
  read -ra args <<<"$args"
  if [ -n "$env_filter" ]; then
    GTEST_FILTER=$env_filter expect "$name" "$code" "$texts" report "${args[@]}"
  else
    expect "$name" "$code" "$texts" report "${args[@]}"
  fi
done <<'CASES'
every_suite_there|0|||--gtest_filter=Repeat.*:Title.*
no_filter|0|||
renamed_suite|4|'Titel.*' of --gtest_filter=Repeat.*:Titel.*:Widths/*;matched no test that ran||--gtest_filter=Repeat.*:Titel.*:Widths/*
each_missing_pattern_named|4|'Nope.*';'Title.Gone'||--gtest_filter=Nope.*:Repeat.OnePass:Title.Gone
negative_part_not_checked|0|||--gtest_filter=Repeat.*-Nope.*:Gone.*
only_a_negative_part|0|||--gtest_filter=-Repeat.*
wildcards_question_and_star|0|||--gtest_filter=Rep?at.One*:Widths/Period.Shape/?:*.Marker
brackets_are_no_wildcard|4|'[RT]itle.*'||--gtest_filter=[RT]itle.*
empty_pattern_ignored|0|||--gtest_filter=Repeat.OnePass:
skipped_test_ran_nothing|4|'Later.*'||--gtest_filter=Title.*:Later.*
disabled_test_ran_nothing|4|'Off.*'||--gtest_filter=Title.*:Off.*
last_filter_argument_counts|0|||--gtest_filter=Nope.* --gtest_filter=Title.*
environment_filter|4|'Nope.*'|Nope.*:Title.*|
argument_before_environment|0||Nope.*|--gtest_filter=Title.*
CASES
exit $failed
