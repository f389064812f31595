#!/usr/bin/env bash
# Ravlok's benchmark: what the guard costs and how fast it restarts its
# program, measured side by side in one run under one Wine prefix.
#
#   bench/run.sh [BUILD_DIR]          (default: build-bench; about 5-6 minutes)
#
# It builds Ravlok.exe and the benchmark's own programs (bench/CMakeLists.txt)
# into BUILD_DIR with the project's cross toolchain, starts the Wine harness
# there (Xvfb and the code page 936 prefix), and prints one table:
#   - CPU time (per-thread schedstat of the Linux process that runs the Windows
#     program, in ns, summed over every thread it had, read until it ends) and
#     peak resident memory (VmHWM) of Ravlok.exe over a one-minute work period
#     with the guard and the closer on, against design_floor.exe (the shell's
#     start-up, one hidden window and one process walk every 10 s), with
#     idle_window.exe and idle_shell.exe beside them for reading, all at once;
#   - the CPU of a one-minute period guarding eight programs ([ProcessSafe] to
#     [ProcessSafe8]), one program with Interval=1, one with ExitRestart=1, and
#     one with Status=1 and Reload=1,
#     against one program at the default interval, and of eight programs found running against one
#     (medians of three copies each, side by side);
#   - the median cost of one FindProcessByName call against a bare
#     process-only snapshot walk with 50, 200 and 500 helper processes running,
#     and how the cost grows with the count;
#   - the restart latency, from the moment the guarded program is killed from
#     the Linux side (at random moments) to its next start, over 7 kills,
#     over 10 kills with Interval=1, and over 12 kills 11 s apart with
#     ExitRestart=1, beside restart_floor.exe (a program that only waits on
#     the process handle and starts it again) killed at the same moments;
#     eight programs with ExitRestart=1 killed together, the time until all
#     eight are back;
#   - with HangRestart=10, the time from the moment a program's window stops
#     answering to its new start, at the default interval and with Interval=1;
#   - a console program writing 20 MiB through Output= against the same
#     program writing a file of its own, and the CPU of eight programs with
#     Output against eight without;
#   - the size of Ravlok.exe and the DLLs it imports;
# each beside its target. Progress goes to standard error. Not part of the
# test command: the figures are read, not asserted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
mkdir -p "$build"
build=$(cd "$build" && pwd)

bash "$root/tools/setup.sh" >&2
echo "bench: building into $build" >&2
cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
ninja -C "$build" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

"$root/tools/harness.sh" start "$build" 936 >&2
trap '"$root/tools/harness.sh" stop "$build" >/dev/null 2>&1' EXIT
python3 "$root/bench/measure.py" "$build" "$build/harness"
