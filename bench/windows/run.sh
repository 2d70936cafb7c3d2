#!/usr/bin/env bash
# Whole-program timings of kadrix.exe under Wine on Xvfb (run by hand):
#   bench/windows/run.sh build-win/src/app/kadrix.exe [MOVES]
# For a 1920x1080 desktop and for two 3840x2160 monitors (7680x2160) it prints
#   - the time from start to the capture window shown with the frozen desktop (the
#     median of 5 runs), next to the start of a trivial Wine program for reference;
#   - the CPU time per pointer move during a drag, of kadrix.exe and of the X server
#     (which does the painting), over MOVES moves (default 300).
# A move repaints only the old and the new outline, so it costs about the same on
# both desktops.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
EXE=$(readlink -f "${1:?kadrix.exe}")
MOVES=${2:-300}
. "$ROOT/tests/e2e/lib/xsession.sh"
export WINEPREFIX=${KADRIX_BENCH_WINEPREFIX:-$(dirname "$(dirname "$(dirname "$EXE")")")/wine-prefix-bench}
export KADRIX_WINEPREFIX=$WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
WINESERVER=/usr/lib/wine/wineserver
DISPLAY= "$ROOT/cmake/wine-run.sh" hostname.exe >/dev/null 2>&1 || true

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # utime + stime, in clock ticks
hz=$(getconf CLK_TCK)
now() { date +%s.%N; }

bench() {
  local label=$1 w=$2 h=$3; shift 3
  xs_start "$w" "$h"
  xs_monitors "$@"
  $WINESERVER -k 2>/dev/null || true; $WINESERVER -w 2>/dev/null || true
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Brenmoor\Kadrix' /v SendURL /d http://127.0.0.1:9/ /f >/dev/null 2>&1
  xs_pattern "$w" "$h" "$XS_DIR/p.png"
  xs_root_png "$XS_DIR/p.png"
  # Keep the prefix warm, as a user's session keeps its services running.
  mkfifo "$XS_DIR/idle"
  xs_bg sh -c "exec wine cmd.exe <'$XS_DIR/idle' >/dev/null 2>&1"
  exec 8<>"$XS_DIR/idle"
  sleep 2

  local starts=() refs=() i t0 id pid
  for i in 1 2 3 4 5; do
    t0=$(now)
    wine hostname.exe >/dev/null 2>&1
    refs+=("$(echo "$(now) - $t0" | bc)")
    t0=$(now)
    wine "$EXE" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 600); do
      id=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n1)
      [ -n "$id" ] && break
      sleep 0.01
    done
    starts+=("$(echo "$(now) - $t0" | bc)")
    if [ "$i" -lt 5 ]; then
      xdotool mousemove 5 5 click 3
      wait "$pid" || true
    fi
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }

  # The drag: MOVES moves that change the outline each time.
  sleep 0.5
  xdotool mousemove 100 100 mousedown 1
  sleep 0.5
  local k0 x0 k1 x1
  k0=$(ticks "$pid"); x0=$(ticks "$XS_XVFB_PID")
  for ((i = 0; i < MOVES; i++)); do
    xdotool mousemove $((300 + (i % 50) * 7)) $((300 + (i % 37) * 5))
  done
  sleep 1
  k1=$(ticks "$pid"); x1=$(ticks "$XS_XVFB_PID")
  xdotool mousedown 3 mouseup 3 mouseup 1
  wait "$pid" || true
  printf '%-28s start to window: %.3f s (trivial Wine program: %.3f s); per move: kadrix %.3f ms, X server %.3f ms\n' \
    "$label" "$(median "${starts[@]}")" "$(median "${refs[@]}")" \
    "$(echo "($k1 - $k0) * 1000 / $hz / $MOVES" | bc -l)" \
    "$(echo "($x1 - $x0) * 1000 / $hz / $MOVES" | bc -l)"
  exec 8>&-
  $WINESERVER -k 2>/dev/null || true
  xs_cleanup
}

bench "1920x1080 (one monitor)" 1920 1080 1920x1080+0+0
bench "7680x2160 (two 4K)" 7680 2160 3840x2160+0+0 3840x2160+3840+0
