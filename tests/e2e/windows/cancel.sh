#!/usr/bin/env bash
# The window answers during the upload: a second instance ends at once, the cursor
# is the busy one while the server drips its reply, and a right click ends the
# program within 3 s with nothing more sent and nothing shown.
. "$(dirname "$0")/common.sh" "$1"
win_start 1024 768 1024x768+0+0
g++ -O1 -o "$XS_DIR/cursor_image" "$ROOT/tests/e2e/kadrix/cursor_image.cpp" -lX11 -lXfixes ||
  fail "cannot build the cursor checker"
xs_bg /usr/bin/python3 "$ROOT/tests/e2e/kadrix/drip_server.py" "$XS_DIR/drip.port" "$XS_DIR/drip.log"
for _ in $(seq 200); do [ -s "$XS_DIR/drip.port" ] && break; sleep 0.05; done
dport=$(cat "$XS_DIR/drip.port") || fail "the drip server did not start"
win_set SendURL "http://127.0.0.1:$dport/sshots/load.php"
win_set ProxyServer none

win_run_traced
# A second instance ends at once, silently, and leaves the first alone.
rc=0
t0=$SECONDS
timeout 30 wine "$KADRIX_EXE" >"$XS_DIR/second.out" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "the second instance ended with status $rc"
[ $((SECONDS - t0)) -le 5 ] || fail "the second instance took $((SECONDS - t0)) s"
[ "$(xdotool search --onlyvisible --name '^Form1$' | wc -l)" = 1 ] || fail "not one capture window"
kill -0 "$KADRIX_PID" 2>/dev/null || fail "the first instance has gone"

xdotool mousemove 300 300; sleep 0.3
xdotool mousemove 301 301; sleep 0.3
cross=$("$XS_DIR/cursor_image") || fail "no cursor image"
win_drag 1 300 300 360 340
for _ in $(seq 200); do grep -q '^request' "$XS_DIR/drip.log" 2>/dev/null && break; sleep 0.05; done
grep -q '^request' "$XS_DIR/drip.log" || fail "the upload did not reach the server"
xdotool mousemove 320 320; sleep 0.5
busy=$("$XS_DIR/cursor_image") || fail "no cursor image"
[ "$busy" != "$cross" ] || fail "the cursor during the upload is the crosshair ($cross)"
kill -0 "$KADRIX_PID" 2>/dev/null || fail "kadrix.exe ended before the reply"

t0=$(date +%s%N)
xdotool click 3
win_wait_exit 10
ms=$((($(date +%s%N) - t0) / 1000000))
[ "$ms" -le 3000 ] || fail "kadrix.exe took $ms ms to end after the right click"
sleep 1
[ "$(sed 's/ .*//' "$XS_DIR/drip.log" | tr '\n' ' ')" = "connect request " ] ||
  fail "server log: $(cat "$XS_DIR/drip.log")"
[ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
[ -z "$(xs_xdg_open_log)" ] || fail "a link was opened: $(xs_xdg_open_log)"
echo "cancel: ok"
