#!/usr/bin/env bash
# The frozen picture: monitors, pixel-exact cut-outs across monitors, the window over
# the bounding rectangle showing the picture (not the live desktop), odd desktops.
. "$(dirname "$0")/common.sh"

xs_start 1000 700
xs_pattern 1000 700 "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"

# Two monitors of different heights: the primary (root 600,0, 400x300) and one of
# 600x700 left of it. The desktop's (0, 0) is the primary's corner, so the left one has
# negative coordinates; 600..999 x 300..699 is covered by no monitor.
xs_monitors 400x300+600+0 600x700+0+0
# (Cut-outs are in picture coordinates: the picture's (0, 0) is the desktop's (-600, 0).)
start_driver --at-show "cutout:0,0,1000,700:$XS_DIR/all.ppm" \
             --at-show "cutout:590,290,605,310:$XS_DIR/seam.ppm" \
             --at-show "cutout:600,300,1000,700:$XS_DIR/uncovered.ppm"
wait_log '^done cutout' && wait_capture_window >/dev/null || fail "driver did not show"
grep -qx 'monitor 0 0 400 300' "$LOG" && grep -qx 'monitor -600 0 600 700' "$LOG" ||
  fail "monitors in desktop coordinates: $(grep monitor "$LOG")"
grep -qx 'shown 1000 700' "$LOG" || fail "picture size: $(grep shown "$LOG")"
$PIXELS ppm "$XS_DIR/all.ppm" 0 0 && pass "whole picture pixel for pixel" || fail "whole picture"
$PIXELS ppm "$XS_DIR/seam.ppm" 590 290 && pass "cut-out across the monitors' seam" || fail "seam"
$PIXELS ppm "$XS_DIR/uncovered.ppm" 600 300 && pass "area no monitor covers" || fail "uncovered"

w=$(capture_window)
[ "$(geometry "$w")" = "0 0 1000 700" ] && pass "window over the bounding rectangle" ||
  fail "window geometry $(geometry "$w")"
# The live desktop changes under the window: a new root picture, and another program's
# window over everything, seen on the screen (so the live picture did change there) and
# gone again, which leaves the capture window to paint what it shows anew. The screen
# must show the frozen picture then.
/usr/bin/convert -size 1000x700 xc:'#123456' "$XS_DIR/other.png"
# (display's status says nothing here: it ends with 1 once it has set the root; the
# root's own pixels are read once the window has gone, below.)
display -window root "$XS_DIR/other.png" >/dev/null 2>&1 || true
display -geometry 1000x700+0+0 -title live-probe "$XS_DIR/other.png" >/dev/null 2>&1 &
probe=$!
end=$((SECONDS + 10))
until [ "$(xs_pixel 500 350)" = "18 52 86" ]; do
  [ $SECONDS -le $end ] || { fail "the live picture never showed on the screen"; break; }
  sleep 0.05
done
kill "$probe"
wait "$probe" 2>/dev/null || true  # killed: its status is the signal's
end=$((SECONDS + 5))
until screen_raw "$XS_DIR/screen.rgb" &&
      $PIXELS screen "$XS_DIR/screen.rgb" 1000 700 0 0 1000 700 >"$XS_DIR/screen.why" 2>&1; do
  [ $SECONDS -le $end ] || break
  sleep 0.1
done
[ -s "$XS_DIR/screen.why" ] && tail -3 "$XS_DIR/screen.why" >&2
$PIXELS screen "$XS_DIR/screen.rgb" 1000 700 0 0 1000 700 >/dev/null &&
  pass "window shows the frozen picture after the live one changed" || fail "window content"
xdotool mousemove 500 500 click 3
wait_exit || fail "right button did not quit"
# With the window gone, the live root shows: it had changed under it.
[ "$(xs_pixel 10 10)" = "18 52 86" ] && pass "the live desktop had changed under the window" ||
  fail "the live desktop is not the new picture: $(xs_pixel 10 10)"
xs_root_png "$XS_DIR/p.png"

# One monitor away from the root's corner: the window covers just that monitor and its
# (0, 0) is the monitor's corner.
xs_monitors 600x400+300+200
start_driver --at-show "cutout:0,0,600,400:$XS_DIR/one.ppm"
wait_log '^done cutout' && w=$(wait_capture_window) || fail "driver did not show"
grep -qx 'monitor 0 0 600 400' "$LOG" || fail "one monitor: $(grep monitor "$LOG")"
$PIXELS ppm "$XS_DIR/one.ppm" 300 200 && pass "one monitor's picture" || fail "one monitor picture"
[ "$(geometry "$w")" = "300 200 600 400" ] && pass "window over the one monitor" ||
  fail "one-monitor geometry $(geometry "$w")"
xdotool mousemove 500 500 click 3
wait_exit || fail "right button did not quit"

# A desktop too big for the server's pixmaps: a clear error, no crash.
xs_monitors 400x300+0+0 33000x300+400+0
start_driver
wait_log '^error' || fail "no error"
wait_capture_window >/dev/null && xdotool mousemove 10 10 click 3
wait_exit || fail "driver did not end"
grep -q '^error Рабочий стол слишком велик для снимка (33400x300)\.' "$LOG" &&
  pass "too big a desktop is refused clearly" || fail "too big: $(cat "$LOG")"
xs_cleanup

# A 16-bit server: channels of 5, 6 and 5 bits, widened to 8, hold the server's values
# at the right places, as another reader of the screen sees them.
xs_start 640 480 16
xs_pattern 640 480 "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"
start_driver --at-show "cutout:0,0,640,480:$XS_DIR/all16.ppm" --at-show quit
wait_log '^exit' || fail "16-bit driver did not end"
screen_raw "$XS_DIR/root16.rgb"
$PIXELS same "$XS_DIR/all16.ppm" "$XS_DIR/root16.rgb" 640 565 && pass "16-bit desktop" ||
  fail "16-bit desktop"

finish
