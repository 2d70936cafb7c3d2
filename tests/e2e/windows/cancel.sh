#!/usr/bin/env bash
# The window answers during the upload: a second instance ends at once, the cursor
# is the busy one while the server drips its reply, and a right click ends the
# program at once (WIN_AT_ONCE_MS) with nothing more sent and nothing shown.
. "$(dirname "$0")/common.sh" "$1"
win_start 1024 768 1024x768+0+0
win_drip_server
win_set SendURL "http://127.0.0.1:$DRIP_PORT/sshots/load.php"
win_set ProxyServer none

win_run_traced
# A second instance ends at once, silently, and leaves the first alone.
rc=0
t0=$(date +%s%N)
timeout 30 wine "$KADRIX_EXE" >"$XS_DIR/second.out" 2>&1 || rc=$?
ms=$((($(date +%s%N) - t0) / 1000000))
[ "$rc" = 0 ] || fail "the second instance ended with status $rc"
# Wine's start of a process and its end (WIN_AT_ONCE_MS each) around the program's own
# few milliseconds.
[ "$ms" -le $((2 * WIN_AT_ONCE_MS)) ] || fail "the second instance took $ms ms"
[ "$(xdotool search --onlyvisible --name '^Form1$' | wc -l)" = 1 ] || fail "not one capture window"
kill -0 "$KADRIX_PID" 2>/dev/null || fail "the first instance has gone"

# The crosshair: the capture window's cursor once it takes the pointer.
cross=$WIN_CURSOR
win_drag 1 300 300 360 340
win_drip_wait_request
xdotool mousemove 320 320
win_wait_cursor_not "the cursor during the upload is not the busy one" "$cross" "$ROOT_CURSOR"
kill -0 "$KADRIX_PID" 2>/dev/null || fail "kadrix.exe ended before the reply"

t0=$(date +%s%N)
xdotool click 3
win_wait_exit 20
ms=$((($(date +%s%N) - t0) / 1000000))
echo "cancel: ended $ms ms after the right click"
[ "$ms" -le "$WIN_AT_ONCE_MS" ] || fail "kadrix.exe took $ms ms to end after the right click"
win_drip_record
[ "$DRIP_RECORD" = "connect request" ] || fail "server log: $(cat "$DRIP_LOG")"
[ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
[ -z "$(xs_xdg_open_log)" ] || fail "a link was opened: $(xs_xdg_open_log)"
echo "cancel: ok"
