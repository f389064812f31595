#!/usr/bin/env bash
# Builds the settings-value number reader's fuzzer natively with clang and
# runs it for a while:  fuzz.sh OUT_DIR [SECONDS]
# Fails on a failed build, a broken property (a trap) or any sanitizer report.
# The corpus stays in OUT_DIR/corpus, so later runs go on from it.
set -u
out=${1:?output folder}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out/corpus"
out=$(cd "$out" && pwd)
cxx=${FUZZ_CXX:-clang++}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found (Debian packages clang and libclang-rt-14-dev)" >&2
  exit 2
fi

sanitizers=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
# The reader itself must not wrap silently either, not even in unsigned sums.
reader_checks=(-fsanitize=unsigned-integer-overflow,implicit-conversion)
if ! "$cxx" -std=c++17 -O1 -g -Wall -Wextra -Werror -I"$root" "${sanitizers[@]}" \
    "${reader_checks[@]}" -c "$root/guard/number.cpp" -o "$out/number.o" \
    >"$out/build.log" 2>&1 ||
  ! "$cxx" -std=c++17 -O1 -g -Wall -Wextra -Werror -I"$root" "${sanitizers[@]}" \
    "$out/number.o" "$root/platform/text.cpp" "$root/tests/fuzz/number_fuzz.cpp" \
    -o "$out/number_fuzz" >>"$out/build.log" 2>&1; then
  tail -n 20 "$out/build.log"
  echo "fuzz: build failed (libFuzzer comes with Debian's libclang-rt-14-dev)" >&2
  exit 1
fi

# A few settings values to start from.
seed=0
for value in 30 -1.5 2.5e0 1D2 ' 5e' '&HFFFF&' '&B101?' '&17' 2147483647.5 \
  0.5000000000000000001 '&HFFFFFFFF80000000'; do
  seed=$((seed + 1))
  printf '%s' "$value" >"$out/corpus/seed$seed"
done

log="$out/fuzz.log"
(cd "$out" && UBSAN_OPTIONS=print_stacktrace=1 ./number_fuzz -max_total_time="$seconds" \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$out/" corpus) >"$log" 2>&1
rc=$?
if [ $rc -ne 0 ] || grep -q 'runtime error\|ERROR: AddressSanitizer\|==ERROR' "$log"; then
  grep -m 5 -B 2 -A 12 'read .*expected\|differ on\|rounds to\|in long double\|runtime error\|==ERROR\|deadly signal' "$log" ||
    tail -n 30 "$log"
  echo "fuzz: FAILED (exit $rc); full log $log, failing input in $out/crash-*" >&2
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
corpus=$(ls "$out/corpus" | wc -l)
echo "fuzz: $runs runs in $seconds s, no failure; corpus $corpus inputs"
