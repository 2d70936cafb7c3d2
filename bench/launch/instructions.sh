#!/usr/bin/env bash
# The work each program does from its launch to the request that maps its window, in
# machine instructions (callgrind, dynamic loader included): a figure that, unlike the
# times of run.sh, does not move with the machine's load. Kadrix beside bare_freeze
# and the X11 desktop layer alone (desktop_driver), under Xvfb at 1920x1080.
# Run by hand:  bench/launch/instructions.sh BUILD_DIR
# (BUILD_DIR configured with -DKADRIX_BENCH=ON; needs valgrind.)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
. "$HERE/../../tests/e2e/lib/xsession.sh"
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

xs_start 1920 1080
xsetroot -solid '#808080'
export XDG_RUNTIME_DIR=$XS_DIR/run; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export HOME=$XS_DIR/home XDG_CONFIG_HOME=$XS_DIR/config; mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS

# count NAME PROGRAM ARGS...: callgrind writes a first part when XMapRaised is called;
# its total is the figure. The program is then closed with a right click.
count() {
  local name=$1; shift
  local out=$XS_DIR/cg.$name
  valgrind --tool=callgrind --callgrind-out-file="$out" --dump-before=XMapRaised \
    "$@" >/dev/null 2>&1 &
  local pid=$! i
  for ((i = 0; i < 300; i++)); do
    [ -s "$out.1" ] && break
    sleep 0.1
  done
  sleep 0.5
  xdotool click 3 >/dev/null 2>&1 || true
  wait "$pid" || true
  if [ -s "$out.1" ]; then
    printf '  %-16s %12s instructions before the map\n' "$name" \
      "$(awk '/^summary:/{print $2}' "$out.1")"
  else
    printf '  %-16s (no window)\n' "$name"
  fi
}

echo "== 1920x1080"
count kadrix "$BUILD/bin/kadrix"
count "bare Xlib" "$BUILD/bin/bare_freeze"
[ -x "$BUILD/bin/desktop_driver" ] && count "desktop layer" "$BUILD/bin/desktop_driver" --log /dev/null
xs_cleanup
