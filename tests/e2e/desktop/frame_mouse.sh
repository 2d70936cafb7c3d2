#!/usr/bin/env bash
# The frame and the mouse: presses, moves and releases of buttons 1, 2 and 3 arrive in
# window coordinates (physical pixels), the frame on screen is exactly the picture plus
# a one-pixel white outline after growing, shrinking, flipping and vanishing, and Qt's
# or Xft's scaling settings change nothing.
. "$(dirname "$0")/common.sh"

W=800 H=500
# The one monitor: 600x400 at root (150, 50), so window and root coordinates differ.
MX=150 MY=50 MW=600 MH=400

# expect_screen [L T R B]: the window shows the picture with that outline (none without
# arguments); waits for the driver to catch up with the pointer.
expect_screen() {
  local end=$((SECONDS + 5)) out
  while :; do
    screen_raw "$XS_DIR/s.rgb"
    out=$($PIXELS screen "$XS_DIR/s.rgb" $W $H $MX $MY $MW $MH "$@" 2>&1) && return 0
    [ $SECONDS -ge $end ] && { echo "$out" | tail -4 >&2; return 1; }
    sleep 0.1
  done
}

# to X Y: move the pointer to window coordinates (X, Y).
to() { xdotool mousemove $((MX + $1)) $((MY + $2)); }

run_session() {
  local label=$1
  # After the release, the cut-out of the rectangle from (100, 80) to (250, 250)
  # inclusive: 151 x 171 pixels.
  rm -f "$XS_DIR/cut.ppm"
  start_driver --on-release "cutout:100,80,251,251:$XS_DIR/cut.ppm"
  wait_log '^shown' && wait_capture_window >/dev/null || { fail "$label: not shown"; return; }
  expect_screen && pass "$label: picture without a frame" || fail "$label: first picture"

  to 100 80; xdotool mousedown 1
  wait_log '^down left 100 80$' && pass "$label: left press at window coordinates" ||
    fail "$label: left press"
  to 300 200
  expect_screen 100 80 300 200 && pass "$label: frame grows" || fail "$label: grow"
  to 150 120
  expect_screen 100 80 150 120 && pass "$label: frame shrinks" || fail "$label: shrink"
  to 40 30
  expect_screen 40 30 100 80 && pass "$label: frame flips past the press point" ||
    fail "$label: flip"
  to 100 200
  expect_screen && pass "$label: no frame on the press point's column" || fail "$label: zero width"
  # A fast drag: many moves queued at once; the last position wins.
  for i in $(seq 0 4 160); do to $((100 + i)) $((80 + i / 2)); done
  to 250 250
  expect_screen 100 80 250 250 && pass "$label: fast drag ends on the last position" ||
    fail "$label: fast drag"
  xdotool mouseup 1
  wait_log '^done cutout' || fail "$label: no cut-out"
  grep -qE '^up left 250 250 ' "$LOG" && pass "$label: left release" || fail "$label: left release"
  [ "$(sed -n 2p "$XS_DIR/cut.ppm" 2>/dev/null)" = "151 171" ] &&
    $PIXELS ppm "$XS_DIR/cut.ppm" $((MX + 100)) $((MY + 80)) >/dev/null &&
    pass "$label: cut-out of the inclusive rectangle, 151 x 171" ||
    fail "$label: cut-out: $(sed -n 2p "$XS_DIR/cut.ppm" 2>/dev/null)"
  expect_screen 100 80 250 250 && pass "$label: last frame stays after the release" ||
    fail "$label: frame after release"

  to 5 6; xdotool mousedown 2; to 7 9; xdotool mouseup 2
  wait_log '^up middle 7 9 ' && grep -qx 'down middle 5 6' "$LOG" &&
    pass "$label: middle button" || fail "$label: middle button"
  to $((MW - 1)) $((MH - 1)); xdotool mousedown 3
  wait_log "^down right $((MW - 1)) $((MH - 1))$" && pass "$label: right press" ||
    fail "$label: right press"
  wait_exit && pass "$label: right press quits" || fail "$label: still running"
  xdotool mouseup 3
  [ -z "$(capture_window)" ] || fail "$label: window left on screen"
}

xs_start $W $H
xs_pattern $W $H "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"
xs_monitors ${MW}x${MH}+$MX+$MY

run_session plain

echo "Xft.dpi: 192" | xrdb -merge
QT_SCALE_FACTOR=2 QT_SCREEN_SCALE_FACTORS="2" QT_ENABLE_HIGHDPI_SCALING=1 \
  QT_AUTO_SCREEN_SCALE_FACTOR=1 GDK_SCALE=2 run_session hidpi

finish
