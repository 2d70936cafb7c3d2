#!/usr/bin/env bash
# The clipboard outlives the program, in every text target, until another program takes
# it (a clipboard manager, say), and then the holder is gone; the holder keeps none of
# the caller's streams open. Links are opened with the exact text through xdg-open.
. "$(dirname "$0")/common.sh"

xs_start 640 480
xs_fake_xdg_open
LINK='https://pics.example.test/s/Снимок экрана 1.png?a=1&b=$(id)`x`;'

# `driver | cat` ends only when nothing holds the pipe any more.
timeout 20 bash -c '"$0" --log "$1" --at-show "clip:$2" --at-show quit | cat >/dev/null' \
  "$DRIVER" "$XS_DIR/clip.log" "$LINK" && pass "the holder holds none of our streams" ||
  fail "driver | cat did not end"
grep -qx 'done clip' "$XS_DIR/clip.log" || fail "clip: $(cat "$XS_DIR/clip.log")"
[ "$(xclip -o -selection clipboard)" = "$LINK" ] && pass "link on the clipboard after exit" ||
  fail "clipboard holds '$(xclip -o -selection clipboard 2>&1)'"
[ "$(xclip -o -selection clipboard -t text/plain\;charset=utf-8)" = "$LINK" ] ||
  fail "text/plain;charset=utf-8"
targets=$(xclip -o -selection clipboard -t TARGETS | sort | tr '\n' ' ')
[ "$targets" = "STRING TARGETS TEXT TIMESTAMP UTF8_STRING text/plain;charset=utf-8 " ] &&
  pass "targets" || fail "targets: $targets"
# STRING is Latin-1: the Cyrillic letters become '?'.
[ "$(xclip -o -selection clipboard -t STRING | iconv -f latin1 -t utf-8)" = \
  'https://pics.example.test/s/?????? ?????? 1.png?a=1&b=$(id)`x`;' ] &&
  pass "STRING as Latin-1" || fail "STRING: $(xclip -o -selection clipboard -t STRING)"

holder=$(xdotool search --name '^kadrix-clipboard$' | head -n1)
pid=$(xprop -id "$holder" _NET_WM_PID | awk '{print $NF}')
[ -n "$pid" ] && kill -0 "$pid" || fail "no holder process"
[ "$(ps -o sid= -p "$pid")" != "$(ps -o sid= -p $$)" ] && pass "holder in a session of its own" ||
  fail "holder shares our session"
[ "$(readlink /proc/$pid/fd/1)" = /dev/null ] && [ "$(readlink /proc/$pid/fd/0)" = /dev/null ] &&
  pass "holder's streams on /dev/null" || fail "holder streams: $(ls -l /proc/$pid/fd)"

# A clipboard manager takes over: it reads the link and owns the clipboard itself.
xclip -o -selection clipboard | xclip -i -selection clipboard -loops 1 &
manager=$!
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "holder still running after another program took the clipboard" ||
  pass "holder exits when another program takes the clipboard"
[ "$(xclip -o -selection clipboard)" = "$LINK" ] && pass "the manager serves the link" ||
  fail "after take-over: '$(xclip -o -selection clipboard)'"
wait "$manager" 2>/dev/null || true

# A second program run replaces the first link; the first holder goes.
timeout 20 "$DRIVER" --log "$XS_DIR/clip2.log" --at-show "clip:first" --at-show quit
pid1=$(xprop -id "$(xdotool search --name '^kadrix-clipboard$' | head -n1)" _NET_WM_PID | awk '{print $NF}')
timeout 20 "$DRIVER" --log "$XS_DIR/clip2.log" --at-show "clip:second" --at-show quit
for _ in $(seq 50); do kill -0 "$pid1" 2>/dev/null || break; sleep 0.1; done
[ "$(xclip -o -selection clipboard)" = second ] && ! kill -0 "$pid1" 2>/dev/null &&
  pass "a new link replaces the old one and its holder" || fail "second link"

# xdg-open gets the link as its one argument, untouched.
timeout 20 "$DRIVER" --log "$XS_DIR/open.log" --at-show "open:$LINK" --at-show quit
for _ in $(seq 50); do [ -s "$XS_DIR/xdg-open.log" ] && break; sleep 0.1; done
[ "$(xs_xdg_open_log)" = "$(printf 'argc=1\n%s' "$LINK")" ] && pass "xdg-open called with the exact link" ||
  fail "xdg-open log: $(xs_xdg_open_log)"

finish
