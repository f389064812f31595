#!/usr/bin/env bash
# tools/test.sh and tools/build.sh take their job count from RAVLOK_JOBS: the
# build's and ctest's -j; without it the build tool's own choice and ctest's
# -j of the processors, at least 2; a count that is no whole number above 0
# stops them before anything runs. They run on a copy of the scripts with
# stand-ins for setup.sh, cmake, ctest and nproc that only note their calls.
set -u
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools" "$work/bin"
cp "$tools/test.sh" "$tools/build.sh" "$work/tree/tools/"
echo 'echo "setup $*" >>"$CALLS"' >"$work/tree/tools/setup.sh"
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$CALLS"\n' "$tool" >"$work/bin/$tool"
done
printf '#!/usr/bin/env bash\necho "$PROCESSORS"\n' >"$work/bin/nproc"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" CALLS=$work/calls
unset RAVLOK_BUILD

failed=0
ctest_args="--output-on-failure --no-tests=error"
# name | RAVLOK_JOBS | processors | script and its arguments | exit code | the build and test calls
while IFS='|' read -r name jobs processors command code want; do
  rm -f "$CALLS"
  read -ra command <<<"$command"
  out=$(RAVLOK_JOBS=$jobs PROCESSORS=$processors bash "$work/tree/tools/${command[0]}" \
    "${command[@]:1}" 2>&1)
  rc=$?
  # Only what sets the job count: the build and the test run.
  got=$(grep -E '^(cmake --build|ctest)' "$CALLS" 2>/dev/null | paste -sd ';')
  if [ "$rc" != "$code" ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: exit code $rc (not $code), calls \"$got\""
    echo "     not \"$want\""
    sed 's/^/    /' <<<"$out"
    failed=1
  else
    echo "ok   $name"
  fi
done <<CASES
default_processors||8|test.sh|0|cmake --build build;ctest --test-dir build -j 8 $ctest_args
default_at_least_2||1|test.sh|0|cmake --build build;ctest --test-dir build -j 2 $ctest_args
jobs_given|3|8|test.sh|0|cmake --build build -j 3;ctest --test-dir build -j 3 $ctest_args
one_job|1|8|test.sh|0|cmake --build build -j 1;ctest --test-dir build -j 1 $ctest_args
not_a_number|many|8|test.sh|2|
zero|0|8|test.sh|2|
build_default||8|build.sh Ravlok|0|cmake --build build --target Ravlok
build_jobs_given|4|8|build.sh Ravlok probe_app|0|cmake --build build -j 4 --target Ravlok probe_app
build_not_a_number|-2|8|build.sh|2|
CASES
exit $failed
