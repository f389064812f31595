#!/usr/bin/env bash
# Sets up the machine, builds Ravlok and its tests, and runs every test under
# Wine. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# RAVLOK_BUILD: the build folder, absolute or relative to the repository.
build=${RAVLOK_BUILD:-build}

# RAVLOK_JOBS: how many jobs the build and ctest run at once, for a machine
# shared with others; by default the build tool's choice and, for ctest, the
# processors (at least 2). Heavy and timing tests count 2 of ctest's jobs, so a
# small machine runs them nearly alone.
if [ -n "${RAVLOK_JOBS:-}" ]; then
  case "$RAVLOK_JOBS" in
    *[!0-9]* | 0*) echo "test: RAVLOK_JOBS must be a whole number above 0, not '$RAVLOK_JOBS'" >&2; exit 2 ;;
  esac
  jobs=$RAVLOK_JOBS
else
  jobs=$(nproc)
  [ "$jobs" -lt 2 ] && jobs=2
fi

bash tools/build.sh
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error
