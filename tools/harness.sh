#!/usr/bin/env bash
# The test harness around a ctest run: an Xvfb display and Wine prefixes of
# the project's own, each with a persistent wineserver: two desks for each code
# page the tests use ("936" and "936-2": the code page, then which desk), so
# that two tests that hold a desktop can run at once, each on its own.
# harness.sh start|stop BUILD_DIR [DESK...]
# start makes the desks named (all four when none is), stop ends every desk
# of the folder.
set -u
action=${1:?start or stop}
build=$(cd "${2:?build folder}" && pwd)
dir="$build/harness"
all_desks=(936 936-2 1252 1252-2)
desks=("${@:3}")
[ ${#desks[@]} -gt 0 ] || desks=("${all_desks[@]}")
for desk in "${desks[@]}"; do
  case " ${all_desks[*]} " in *" $desk "*) ;; *) echo "harness: no desk $desk" >&2; exit 2 ;; esac
done
mkdir -p "$dir"

prefix_env() {
  export WINEPREFIX="$dir/prefix-$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d"
  if [ "${1%%-*}" = 936 ]; then export LC_ALL=zh_CN.UTF-8; else export LC_ALL=C.UTF-8; fi
}

# "<pid> <start time>" of the prefix's wineserver, for wine-run to check that
# it still runs: the start time (in clock ticks since boot) tells a reused pid.
record_server() {
  local proc
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/exe" 2>/dev/null)" in */wineserver*) ;; *) continue ;; esac
    if tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qx "WINEPREFIX=$dir/prefix-$1"; then
      echo "${proc#/proc/} $(cut -d' ' -f22 <"$proc/stat")" >"$dir/server-$1"
      return 0
    fi
  done
  echo "harness: no wineserver found for prefix-$1" >&2
  return 1
}

# Wine ends a prefix's desktop process a few seconds after the last program
# using it ends, and the next program to make a window starts it again (see
# tests/helpers/desk_keeper.cpp). A keeper that uses the desktop and makes no
# window runs until the server ends; the harness goes on once the desktop
# answers a broadcast at once. The tests' build has one; the demo's and the
# benchmark's build none and need none, so its absence says nothing.
keep_desktop() {
  local keeper="$build/bin/desk_keeper.exe" ready="$dir/keeper-$1" state ms
  [ -f "$keeper" ] || return 0
  rm -f "$ready"
  setsid wine "$keeper" "Z:${ready//\//\\}" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 700); do
    if [ -s "$ready" ]; then
      read -r state ms <"$ready"
      [ "$state" = ready ] && return 0
      echo "harness: the desktop of prefix-$1 did not answer a broadcast at once within $ms ms" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "harness: the desktop keeper of prefix-$1 did not report" >&2
  return 1
}

start_display() {
  local n xvfb
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -dpi 96 </dev/null >"$dir/xvfb.log" 2>&1 &
    xvfb=$!
    echo "$xvfb" >"$dir/xvfb.pid"
    for _ in $(seq 100); do
      # The harness of another build folder may have taken the same free number
      # a moment earlier; the display is ours only when the lock names our Xvfb.
      if [ -e "/tmp/.X11-unix/X$n" ] && [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb" ]; then
        echo ":$n" >"$dir/display"
        return 0
      fi
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb" 2>/dev/null
    rm -f "$dir/xvfb.pid"
  done
  echo "harness: no X display could be started" >&2
  return 1
}

case "$action" in
start)
  "$0" stop "$build" >/dev/null 2>&1
  start_display || exit 1
  export DISPLAY; DISPLAY=$(cat "$dir/display")
  pids=()
  for desk in "${desks[@]}"; do
    (
      prefix_env "$desk"
      # wineserver refuses a prefix folder that does not exist yet; the server
      # the first Wine program then starts by itself is not persistent and
      # goes away a moment after the last program ends.
      mkdir -p "$WINEPREFIX"
      # Daemons inherit the standard handles of the first Wine process: /dev/null.
      wineserver -p </dev/null >/dev/null 2>&1
      wineboot -i </dev/null >/dev/null 2>&1
      record_server "$desk" && keep_desktop "$desk"
    ) &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ $failed = 0 ] || exit 1
  echo "harness: display $DISPLAY, prefixes ${desks[*]} ready"
  ;;
stop)
  for desk in "${all_desks[@]}"; do
    [ -d "$dir/prefix-$desk" ] || continue
    ( prefix_env "$desk"; wineserver -k </dev/null >/dev/null 2>&1 )
    rm -f "$dir/server-$desk"
  done
  if [ -f "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null
    rm -f "$dir/xvfb.pid" "$dir/display"
  fi
  echo "harness: stopped"
  ;;
*) echo "usage: harness.sh start|stop BUILD_DIR" >&2; exit 2 ;;
esac
