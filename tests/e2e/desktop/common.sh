# shellcheck shell=bash
# Shared steps of the desktop end-to-end tests. $1 of each test script is the
# desktop_driver executable.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/../lib/xsession.sh"
DRIVER=${1:?usage: $0 path/to/desktop_driver}
PIXELS="/usr/bin/python3 $HERE/pixels.py"
FAILED=0

fail() { echo "FAIL: $*" >&2; FAILED=1; }
pass() { echo "ok: $*"; }
finish() { [ $FAILED = 0 ] && echo "all passed"; exit $FAILED; }

# start_driver ARGS...: runs the driver in the background with its log in $LOG.
start_driver() {
  LOG=$XS_DIR/driver.$RANDOM.log
  : >"$LOG"
  xs_bg "$DRIVER" --log "$LOG" "$@"
  DRIVER_PID=$XS_LAST_PID
}

# wait_log REGEX [SECONDS]: waits until a line of $LOG matches.
wait_log() {
  local end=$((SECONDS + ${2:-10}))
  while [ $SECONDS -le $end ]; do
    grep -qE "$1" "$LOG" && return 0
    sleep 0.05
  done
  echo "--- driver log:" >&2; cat "$LOG" >&2
  return 1
}

# wait_exit [SECONDS]: waits for the driver to end, with exit status 0 (a crash or an
# error on its way out fails, and says so).
wait_exit() {
  local end=$((SECONDS + ${1:-10})) rc=0
  while [ $SECONDS -le $end ]; do
    if ! kill -0 "$DRIVER_PID" 2>/dev/null; then
      wait "$DRIVER_PID" 2>/dev/null || rc=$?
      [ $rc = 0 ] || echo "the driver ended with exit status $rc" >&2
      return $rc
    fi
    sleep 0.05
  done
  echo "the driver is still running after ${1:-10} s" >&2
  return 1
}

# The capture window (WM_NAME "Form1"), once it is on screen.
capture_window() { xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n1; }
wait_capture_window() {
  local end=$((SECONDS + ${1:-10})) w
  while [ $SECONDS -le $end ]; do
    w=$(capture_window)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.05
  done
  return 1
}

# geometry WINDOW: "X Y W H" in root coordinates.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print x, y, w, h}'
}

# screen_raw FILE: the whole root as RGB bytes.
screen_raw() { import -window root -depth 8 "rgb:$1"; }
