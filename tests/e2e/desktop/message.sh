#!/usr/bin/env bash
# Message boxes: "Ошибка" with the error icon and one "ОК" button, over the capture
# window and owned by it, focused, its text shown as plain text; the pointer is free to
# press its button; Qt's scaling settings do not change its size; the error report has
# the application's title as caption. Texts are read through AT-SPI.
. "$(dirname "$0")/common.sh"

xs_start 800 600
xs_pattern 800 600 "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"
xs_dbus
export XDG_RUNTIME_DIR=$XS_DIR/run QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
TEXT='Сервер вернул ошибку 500 <b>Internal</b> &amp;'
ATSPI="/usr/bin/python3 $HERE/atspi_box.py"

# box_session LABEL HOW: a selection ends in a message box, closed by HOW (key|click).
box_session() {
  local label=$1 how=$2 box capture size
  start_driver --on-release "msg:$TEXT" --on-release quit
  capture=$(wait_capture_window) || { fail "$label: not shown"; return; }
  xdotool mousemove 100 100 mousedown 1 mousemove 200 150 mouseup 1
  box=$(xs_wait_window '^Ошибка$') || { fail "$label: no box"; return; }
  [ "$(xprop -id "$box" WM_TRANSIENT_FOR | awk '{print $NF}')" = "$(printf '0x%x' "$capture")" ] &&
    pass "$label: box transient for the capture window" ||
    fail "$label: $(xprop -id "$box" WM_TRANSIENT_FOR)"
  $ATSPI 'Ошибка' >"$XS_DIR/box.txt" || fail "$label: box not readable through AT-SPI"
  grep -qx "text $TEXT" "$XS_DIR/box.txt" && pass "$label: the text, as plain text" ||
    fail "$label: $(cat "$XS_DIR/box.txt")"
  [ "$(grep -c '^button' "$XS_DIR/box.txt")" = 1 ] && grep -q '^button ОК ' "$XS_DIR/box.txt" &&
    pass "$label: one ОК button" || fail "$label: buttons $(grep button "$XS_DIR/box.txt")"
  grep -qx 'role alert' "$XS_DIR/box.txt" && pass "$label: an alert (error icon)" ||
    fail "$label: role $(head -n1 "$XS_DIR/box.txt")"
  # On top of the capture window: its middle is not the frozen picture.
  read -r bx by bw bh <<<"$(geometry "$box")"
  size="$bw $bh"
  [ "$(xs_pixel $((bx + bw / 2)) $((by + bh / 2)))" != "$(xs_pattern_pixel $((bx + bw / 2)) $((by + bh / 2)))" ] &&
    pass "$label: box above the capture window" || fail "$label: box hidden"
  for _ in $(seq 30); do [ "$(xdotool getwindowfocus)" = "$box" ] && break; sleep 0.1; done
  [ "$(xdotool getwindowfocus)" = "$box" ] && pass "$label: box has the keyboard focus" ||
    fail "$label: focus on $(xdotool getwindowfocus), box $box"
  grep -q '^done msg' "$LOG" && fail "$label: ShowMessage returned before the box closed"
  if [ "$how" = click ]; then
    read -r _ _ x y <<<"$(grep '^button' "$XS_DIR/box.txt")"
    xdotool mousemove "$x" "$y" click 1
  else
    xdotool windowfocus --sync "$box" key Return
  fi
  wait_log '^done msg' && wait_exit && pass "$label: closed by $how, the program goes on" ||
    fail "$label: box not closed by $how"
  echo "$size" >"$XS_DIR/size.$label"
}

box_session plain click
QT_SCALE_FACTOR=2 QT_SCREEN_SCALE_FACTORS=2 QT_ENABLE_HIGHDPI_SCALING=1 \
  QT_FONT_DPI=192 box_session hidpi key
[ "$(cat "$XS_DIR/size.plain")" = "$(cat "$XS_DIR/size.hidpi")" ] &&
  pass "scaling settings leave the box's size alone" ||
  fail "box size $(cat "$XS_DIR/size.plain") vs $(cat "$XS_DIR/size.hidpi") scaled"

# The error report: the application's title as caption ("desktop_driver" gives
# "Desktop_driver"), even before the capture window is on screen.
start_driver --at-show "report:Access violation at address 0." --at-show quit
box=$(xs_wait_window '^Desktop_driver$') || fail "no error report"
$ATSPI 'Desktop_driver' >"$XS_DIR/report.txt" &&
  grep -qx 'text Access violation at address 0.' "$XS_DIR/report.txt" &&
  grep -q '^button ОК ' "$XS_DIR/report.txt" && pass "error report" ||
  fail "report: $(cat "$XS_DIR/report.txt")"
xdotool windowfocus --sync "$box" key Return
wait_log '^done report' && wait_exit && pass "error report closed" || fail "report not closed"

finish
