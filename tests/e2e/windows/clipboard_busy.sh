#!/usr/bin/env bash
# A clipboard that another program holds open for a moment when the link arrives (as a
# clipboard manager or a remote-desktop client does): kadrix.exe waits for it, and the
# link is on the clipboard afterwards, opened in the browser, no message shown. The
# holder (clipboard_hold.exe, of the same build) opens the clipboard when the request
# has reached the server, puts a text of its own on it and keeps it open for 150 ms;
# the server answers only once the holder has the clipboard.
. "$(dirname "$0")/common.sh" "$1"
HOLD_EXE=$(readlink -f "${2:?clipboard_hold.exe}")
win_start 800 600 800x600+0+0
xs_pattern 800 600 "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"
GO=$XS_DIR/go HELD=$XS_DIR/held
xs_bg /usr/bin/python3 "$HERE/held_clipboard_server.py" "$XS_DIR/port" "$GO" "$HELD"
end=$((SECONDS + 10))
until [ -s "$XS_DIR/port" ]; do
  [ $SECONDS -le $end ] || fail "the server did not start in 10 s"
  sleep 0.05
done
win_set SendURL "http://127.0.0.1:$(cat "$XS_DIR/port")/sshots/load.php"
win_set ProxyServer none

# The holder waits for its cue from the start, so that it opens the clipboard at once.
wine "$HOLD_EXE" "Z:${GO//\//\\}" "Z:${HELD//\//\\}" 150 "held before" >"$XS_DIR/hold.out" 2>&1 &
HOLD_PID=$!
XS_PIDS+=("$HOLD_PID")
win_run_traced
win_drag 1 100 100 300 250
# A message would keep the program open: it is told at once.
end=$((SECONDS + 30))
while kill -0 "$KADRIX_PID" 2>/dev/null; do
  [ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
  [ $SECONDS -le $end ] || break
  sleep 0.1
done
win_wait_exit 5
wait "$HOLD_PID" || fail "the holder failed (it says: $(cat "$HELD" 2>/dev/null))"
[ "$(cat "$HELD")" = held ] || fail "the holder did not hold the clipboard: $(cat "$HELD" 2>/dev/null)"
[ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
link=http://127.0.0.1/pics/held.png
[ "$(xclip -o -selection clipboard)" = "$link" ] || fail "clipboard: $(xclip -o -selection clipboard)"
grep -qxF "$link" "$XS_DIR/xdg-open.log" || fail "browser not opened: $(xs_xdg_open_log)"
echo "clipboard_busy: ok"
