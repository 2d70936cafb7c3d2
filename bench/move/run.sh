#!/usr/bin/env bash
# CPU per pointer move while dragging, at 1920x1080 and at two 3840x2160 monitors
# (7680x2160), for the program and for the X server; and the program's peak memory with
# the two 4K monitors, against the 66 MB that a client-side copy of that desktop takes.
# Run by hand:  bench/move/run.sh BUILD_DIR [MOVES]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [MOVES]}" && pwd)
MOVES=${2:-400}
. "$HERE/../../tests/e2e/lib/xsession.sh"
DRIVER=$BUILD/tests/e2e/desktop/desktop_driver
TICK=$(getconf CLK_TCK)

cpu_ms() { awk -v t="$TICK" '{print ($14 + $15) * 1000 / t}' "/proc/$1/stat"; }

run() {
  local label=$1 w=$2 h=$3; shift 3
  xs_start "$w" "$h"
  [ $# -gt 0 ] && xs_monitors "$@"
  xsetroot -solid '#336699'
  local log=$XS_DIR/log
  "$DRIVER" --log "$log" &
  local pid=$!
  until grep -q '^shown' "$log" 2>/dev/null; do sleep 0.05; done
  sleep 0.3
  xdotool mousemove 10 10 mousedown 1
  local c0 x0
  c0=$(cpu_ms "$pid"); x0=$(cpu_ms "$XS_XVFB_PID")
  # Frames from small to nearly the whole desktop and back, one move at a time.
  local args=() i x y
  for ((i = 0; i < MOVES; i++)); do
    x=$(( 20 + (i * 7919) % (w - 40) )); y=$(( 20 + (i * 104729) % (h - 40) ))
    args+=(mousemove "$x" "$y" sleep 0.002)
  done
  xdotool "${args[@]}"
  sleep 0.3
  local c1 x1
  c1=$(cpu_ms "$pid"); x1=$(cpu_ms "$XS_XVFB_PID")
  xdotool mouseup 1
  until grep -q '^up left' "$log"; do sleep 0.05; done
  local handled hwm
  handled=$(sed -n 's/^up left .* moves \([0-9]*\)$/\1/p' "$log")
  hwm=$(awk '/VmHWM/{print $2}' "/proc/$pid/status")
  xdotool click 3
  wait "$pid" || true
  awk -v l="$label" -v n="$handled" -v c=$((${c1%.*} - ${c0%.*})) -v x=$((${x1%.*} - ${x0%.*})) -v m="$hwm" \
    'BEGIN{printf "  %-24s %4d moves handled: program %.3f ms CPU/move, X server %.3f ms CPU/move, program peak RSS %.1f MB\n", l, n, c/n, x/n, m/1024}'
  xs_cleanup
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
run "1920x1080" 1920 1080
run "7680x2160 (two 4K)" 7680 2160 3840x2160+0+0 3840x2160+3840+0
