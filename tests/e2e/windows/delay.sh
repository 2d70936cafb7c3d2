#!/usr/bin/env bash
# kadrix.exe --delay 4: for those seconds no window of the program is there and the
# desktop may change; the picture is the desktop once they are over.
. "$(dirname "$0")/common.sh" "$1"
win_start 1024 768 1024x768+0+0
win_server
xs_pattern 1024 768 "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"
convert "$XS_DIR/p.png" -negate "$XS_DIR/negative.png"
win_set SendURL "$URL"
win_set ProxyServer none

t0=$(date +%s%N)
wine "$KADRIX_EXE" --delay 4 >"$XS_DIR/kadrix.out" 2>&1 &
KADRIX_PID=$!
XS_PIDS+=("$KADRIX_PID")
xs_root_png "$XS_DIR/negative.png"
[ -z "$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null)" ] ||
  fail "the capture window came before the desktop had changed"
WIN_ID=$(xs_wait_window '^Form1$' 30) || fail "the capture window did not appear"
ms=$((($(date +%s%N) - t0) / 1000000))
[ "$ms" -ge 4000 ] || fail "the capture window came $ms ms after the start, before the delay"
win_wait_viewable
win_drag 1 100 100 300 200
win_wait_exit 30
[ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
shopt -s nullglob
pics=("$PICS"/*.png)
[ ${#pics[@]} = 1 ] || fail "${#pics[@]} pictures stored"
cmp -s <(convert "${pics[0]}" -depth 8 rgb:-) \
       <(convert "$XS_DIR/negative.png" -crop 201x101+100+100 +repage -depth 8 rgb:-) ||
  fail "the picture is not the desktop after the delay at 201x101+100+100: $(identify "${pics[0]}")"
echo "delay: ok"
