# shellcheck shell=bash
# A stand-in harness for tools/wine-run.sh, sourced by its tests: a harness
# folder with a display record, a "Wine server" (a sleeping process whose
# parent does not reap it, so that once ended it stays a zombie, as a real
# server does under an init that reaps no orphans) with its record, and a
# `wine` first on PATH that acts out what its first argument names.
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)
work=$(mktemp -d)
parents=() servers=()
trap 'kill "${parents[@]}" 2>/dev/null; wait; rm -rf "$work"' EXIT
export RAVLOK_HARNESS_DIR=$work/harness RAVLOK_CODEPAGE=936
mkdir -p "$RAVLOK_HARNESS_DIR" "$work/bin"
echo ":0" >"$RAVLOK_HARNESS_DIR/display"
export PATH="$work/bin:$PATH"
cat >"$work/bin/wine" <<'WINE'
#!/usr/bin/env bash
lose_server() {
  local pid
  read -r pid _ <"$RAVLOK_HARNESS_DIR/server-${RAVLOK_DESK:-$RAVLOK_CODEPAGE}" && kill "$pid"
}
# The copy of the stand-in report where GTEST_OUTPUT (xml:Z:\...) asks for it.
write_report() {
  local path=${GTEST_OUTPUT#xml:Z:}
  cp "$FAKE_REPORT" "${path//\\//}"
}
case "$1" in
  return-0) exit 0 ;;
  return-7) exit 7 ;;
  # Within the half second between two looks of wine-run.
  lose-server-return-0) sleep 0.1; lose_server; exit 0 ;;
  lose-server-hang) sleep 0.1; lose_server; exec sleep 60 ;;
  report) write_report; exit 0 ;;
  report-lose-server) write_report; sleep 0.1; lose_server; exit 0 ;;
  *) echo "fake wine: no such program $1" >&2; exit 99 ;;
esac
WINE
chmod +x "$work/bin/wine"

# A new stand-in server and its "<pid> <start time>" record, as the harness
# writes it for the desk RAVLOK_DESK names (the code page's first without
# it). Its parent ends it and reaps it only when told to end.
fresh_server() {
  local pidfile=$work/server.${#parents[@]} pid
  perl -e 'my $pid = fork // die; exec "sleep", 300 unless $pid;
    $SIG{TERM} = sub { kill "KILL", $pid; waitpid $pid, 0; exit 0 };
    open my $f, ">", "$ARGV[0].new" or die; print $f "$pid\n"; close $f; rename "$ARGV[0].new", $ARGV[0];
    sleep 600 while 1' "$pidfile" &
  parents+=($!)
  until [ -s "$pidfile" ]; do sleep 0.01; done
  read -r pid <"$pidfile"
  servers+=("$pid")
  echo "$pid $(cut -d' ' -f22 "/proc/$pid/stat")" >"$RAVLOK_HARNESS_DIR/server-${RAVLOK_DESK:-$RAVLOK_CODEPAGE}"
}

failed=0
# expect NAME CODE TEXTS ARGS...: wine-run.sh ARGS must end with CODE, and its
# output hold each of TEXTS (separated by ";").
expect() {
  local name=$1 want=$2 texts=$3 text out rc
  shift 3
  out=$(bash "$tools/wine-run.sh" "$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL $name: exit code $rc, not $want"
    sed 's/^/    /' <<<"$out"
    failed=1
    return
  fi
  local IFS=';'
  for text in $texts; do
    if [[ $out != *"$text"* ]]; then
      echo "FAIL $name: the output lacks \"$text\""
      sed 's/^/    /' <<<"$out"
      failed=1
      return
    fi
  done
  echo "ok   $name"
}
