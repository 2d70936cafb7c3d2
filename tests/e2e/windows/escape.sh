#!/usr/bin/env bash
# Escape cancels as the right button does: before a drag and during one the program
# ends with nothing uploaded; during an upload whose reply drips in it ends with
# nothing more sent, nothing shown, kept or opened. Other keys do nothing, before and
# during a drag (during an upload: progress.sh).
. "$(dirname "$0")/common.sh" "$1"
win_start 1024 768 1024x768+0+0
win_server
xs_pattern 1024 768 "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"
win_set SendURL "$URL"
win_set ProxyServer none
OTHER_KEYS=(Return KP_Enter space q Tab BackSpace Delete Up Home F1 Menu)
WHITE="255 255 255"

# Escape ends the program at once (WIN_AT_ONCE_MS, Wine's own teardown included).
escape_ends() {
  local t0 ms
  t0=$(date +%s%N)
  xdotool key Escape
  win_wait_exit 20
  ms=$((($(date +%s%N) - t0) / 1000000))
  echo "escape: ended $ms ms after Escape $1"
  [ "$ms" -le "$WIN_AT_ONCE_MS" ] || fail "kadrix.exe took $ms ms to end after Escape $1"
}

# Other keys before a drag and during it: the window stays and the drag goes on. The
# outline drawn after them shows that the keys have been handled (input comes in
# order) and left the program as it was; then Escape during the drag.
win_run_traced
xdotool key "${OTHER_KEYS[@]}"
xdotool mousemove 200 200 sleep 0.1 mousedown 1 sleep 0.1 mousemove 230 220 sleep 0.1 mousemove 260 240
win_wait_pixels "the outline after other keys before the drag" \
  200 200 "$WHITE" 259 239 "$WHITE" 230 220 "$(xs_pattern_pixel 230 220)"
xdotool key "${OTHER_KEYS[@]}"
xdotool mousemove 300 280
win_wait_pixels "the outline after other keys during the drag" \
  200 200 "$WHITE" 299 279 "$WHITE" 259 239 "$(xs_pattern_pixel 259 239)"
kill -0 "$KADRIX_PID" 2>/dev/null || fail "kadrix.exe ended on other keys"
escape_ends "during a drag"
xdotool mouseup 1

# Escape before a drag.
win_run_traced
escape_ends "before a drag"
[ -z "$(ls -A "$PICS")" ] || fail "uploaded: $(ls -A "$PICS")"
! grep -q 'POST' "$XS_DIR/php.log" || fail "a request reached the server: $(grep POST "$XS_DIR/php.log")"

# Escape during a dripping upload: nothing more is sent, nothing shown or kept.
win_drip_server
win_set SendURL "http://127.0.0.1:$DRIP_PORT/sshots/load.php"
win_run_traced
win_drag 1 300 300 360 340
win_drip_wait_request
kill -0 "$KADRIX_PID" 2>/dev/null || fail "kadrix.exe ended before the reply"
escape_ends "during the upload"
win_drip_record
[ "$DRIP_RECORD" = "connect request" ] || fail "server log: $(cat "$DRIP_LOG")"
[ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
[ -z "$(xs_xdg_open_log)" ] || fail "a link was opened: $(xs_xdg_open_log)"
[ ! -e "$KEPT" ] || fail "a cancel kept a picture: $(ls -A "$KEPT")"
! xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx 'image/png' ||
  fail "a picture is on the clipboard"
echo "escape: ok"
