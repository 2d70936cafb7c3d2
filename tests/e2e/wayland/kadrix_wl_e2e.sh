#!/usr/bin/env bash
# End-to-end tests of the whole program on a headless sway session: the real kadrix on
# its Wayland desktop (which reads sway's outputs itself, no portal), the real upload
# endpoint under `php -S`, the real clipboard (wl-paste), driven by a virtual pointer
# and wtype, the screen read back with grim.
# Usage: kadrix_wl_e2e.sh CASE
#   (KADRIX: the program; WL_POINTER_DRIVE: the pointer tool; KADRIX_SRC: the sources)
# Exit status 77 (skipped) only when sway is not installed at all.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${KADRIX:?path of the kadrix program}" "${WL_POINTER_DRIVE:?path of wl_pointer_drive}"
src=${KADRIX_SRC:-$(cd "$here/../../.." && pwd)}
# shellcheck source=wlsession.sh
. "$here/wlsession.sh"
# shellcheck source=../lib/xsession.sh
. "$src/tests/e2e/lib/xsession.sh"  # the pattern pictures only

# A missing desktop skips, unless the test command (which installs it) asks for all.
command -v sway >/dev/null || { echo "SKIP: sway is not installed"; [ -z "${KADRIX_REQUIRE_ALL:-}" ] || exit 1; exit 77; }
ws_isolate "$0" "$@"

# Inside `eventually` a failure only ends the attempt (SOFT=1).
fail() {
  [ "${SOFT:-0}" = 1 ] && { SOFT_FAIL=$*; return 1; }
  echo "FAIL: $*" >&2
  xs_evidence
  exit 1
}
# eventually CHECK...: runs the check until it passes, for at most 5 s (what is drawn
# takes a moment to reach the screen); the last attempt's failure is the test's.
eventually() {
  local end=$((SECONDS + 5))
  until SOFT=1 "$@"; do
    [ $SECONDS -le $end ] || fail "$SOFT_FAIL (still so after 5 s)"
    sleep 0.1
  done
}
expect_eq() {  # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# setup OUTPUT...: the session with a known pattern on every output (PATTERN_n is
# output n's picture as PNG, RAW_n as raw RGB, W_n its physical width), the session
# bus, a recording xdg-open, the upload server, the pointer parked in a corner.
setup() {
  ws_start "$@" || fail "no sway session"
  xs_log "$WS_DIR/user/kadrix.log" "$WS_DIR/php.log" "$WS_DIR/sway.log"
  local n=0 o args=() w h x y s pic
  LAYOUT=$WS_DIR/layout.png
  ws_pattern_png "$WS_LAYOUT_W" "$WS_LAYOUT_H" "$LAYOUT"
  for o in "$@"; do
    n=$((n + 1))
    read -r w h x y s <<<"$(tr 'x,' '  ' <<<"$o")"
    pic=$WS_DIR/output$n.png
    if [ "$s" = 1 ]; then
      # Scale 1: the output shows its part of one pattern over the whole layout.
      convert "$LAYOUT" -crop "${w}x$h+$x+$y" +repage "$pic"
    else
      ws_pattern_png "$w" "$h" "$pic"  # a pattern of its own, physical pixel by pixel
    fi
    ws_rgb "$pic" "$WS_DIR/output$n.rgb"
    eval "PATTERN_$n=\$pic RAW_$n=\$WS_DIR/output\$n.rgb W_$n=\$w"
    args+=("$n" "$pic")
  done
  ws_background "${args[@]}" || fail "no backgrounds"
  # A session bus (AT-SPI reads the message boxes through it), but no screenshot
  # portal: sway lets Kadrix read its outputs itself, which every case here thus shows
  # (a picture asked of the portal would end in its message).
  export NO_AT_BRIDGE=0
  ws_dbus || fail "no session bus"
  USER_DIR=$(ws_udir user)
  cat >"$USER_DIR/xdg-open" <<SH
#!/bin/sh
{ echo "argc=\$#"; for a in "\$@"; do printf '%s\n' "\$a"; done; } >>"$USER_DIR/xdg-open.log"
SH
  chmod +x "$USER_DIR/xdg-open"
  ws_as touch "$USER_DIR/xdg-open.log"
  export PATH="$USER_DIR:$PATH" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  start_server
  ws_udir home/.config/Brenmoor >/dev/null
  # Copies the session user can run, wherever the build tree is.
  KADRIX_RUN=$(ws_stage "$KADRIX")
  cp "$WL_POINTER_DRIVE" "$src/tests/e2e/kadrix/atspi_text.py" \
    "$src/tests/e2e/gnome_kde/atspi_button.py" "$WS_DIR/app/"
  POINTER=("$WS_DIR/app/$(basename "$WL_POINTER_DRIVE")" "$WS_LAYOUT_W" "$WS_LAYOUT_H")
  ws_as "${POINTER[@]}" move 2 $((WS_LAYOUT_H - 2)) || fail "the virtual pointer does not work"
}

start_server() { ws_upload_server || fail "the upload server did not start"; }
settings() { ws_settings "$@"; }  # lines of the settings file

# start_kadrix [ARG...]: starts kadrix and waits until it shows one full-screen window
# on every output.
start_kadrix() {
  "${WS_AS[@]}" "$KADRIX_RUN" "$@" >>"$USER_DIR/kadrix.log" 2>&1 &
  KPID=$!
  local end=$((SECONDS + 30)) shown
  while [ $SECONDS -le $end ]; do
    kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before showing the desktop"
    shown=$(ws_windows "$KPID" | awk -F'|' '$3 > 0 {print $4}' | sort -u | wc -l)
    [ "$shown" = "$WS_OUTPUTS" ] && break
    sleep 0.05
  done
  [ "$shown" = "$WS_OUTPUTS" ] ||
    fail "kadrix shows full-screen windows on $shown of $WS_OUTPUTS outputs: $(ws_windows "$KPID")"
  # The windows are mapped with their picture; the first input is paced a little
  # behind, as a hand would be (the pointer's first motion gives them the focus).
  sleep 0.3
}

# Waits for kadrix to end by itself; its exit status in KRC, which must be 0 (what
# the program ends with after a link, a message or a cancel: a crash on its way out
# fails every case here). With WANT (a status, or "checked" where the caller checks
# KRC itself, e.g. a command-line run that ends with 1), that is what it must be.
wait_exit() {
  local want=${1:-0} end=$((SECONDS + 30))
  while kill -0 "$KPID" 2>/dev/null; do
    if [ $SECONDS -gt $end ]; then
      local wins stuck
      wins=$(ws_windows "$KPID")
      stuck=$(xs_stuck "$KPID")
      kill "$KPID"
      fail "kadrix did not exit; its windows: $wins
$stuck"
    fi
    sleep 0.1
  done
  KRC=0
  wait "$KPID" || KRC=$?
  [ "$want" = checked ] || [ "$KRC" = "$want" ] || fail "kadrix ended with exit status $KRC"
}

pointer() { ws_as "${POINTER[@]}" "$@" || fail "pointer: $*"; }

# drag BUTTON X1 Y1 X2 Y2: press at the first point, move to the second in paced steps,
# release. The end point may have halves (see wl_pointer_drive).
drag() {
  local b=$1 x1=$2 y1=$3 x2=$4 y2=$5 i steps=() ix=${4%.*} iy=${5%.*}
  for i in 1 2 3; do
    steps+=(move $((x1 + (ix - x1) * i / 4)) $((y1 + (iy - y1) * i / 4)) sleep 50)
  done
  pointer move "$x1" "$y1" sleep 100 down "$b" sleep 100 "${steps[@]}" move "$x2" "$y2" \
    sleep 100 up "$b"
}

# expect_frozen [N...]: the frozen desktop; outputs N (default all) show their pattern
# exactly, even with the live background gone (swaybg stopped for good, so what shows
# is kadrix's picture; the next capture would see no pattern).
expect_frozen() {
  local n shot=$WS_DIR/shot.rgb raw outs=("$@")
  [ $# -gt 0 ] || mapfile -t outs < <(seq "$WS_OUTPUTS")
  kill "$WS_BG_PID" 2>/dev/null || true
  local end=$((SECONDS + 5))
  while kill -0 "$WS_BG_PID" 2>/dev/null; do
    [ $SECONDS -le $end ] || fail "swaybg did not end"
    sleep 0.05
  done
  for n in "${outs[@]}"; do
    eval "raw=\$RAW_$n"
    eventually shows_exactly "$n" "$raw"
  done
}
shows_exactly() {  # N RAW: output N shows the raw RGB picture RAW pixel for pixel
  local shot=$WS_DIR/shot.rgb
  ws_grim_rgb "$1" "$shot" || fail "grim -o HEADLESS-$1"
  cmp -s "$shot" "$2" ||
    fail "HEADLESS-$1 does not show the frozen desktop pixel for pixel" \
      "($(cmp -l "$shot" "$2" 2>/dev/null | wc -l) bytes differ)"
}

clipboard() { ws_as wl-paste -n 2>/dev/null || true; }
stored() { find "$PICS" -name '*.png' | sort; }
opened() { cat "$USER_DIR/xdg-open.log"; }

# expect_upload PICTURE X Y W H [TIMES]: the one stored picture equals PICTURE's
# rectangle (physical pixels), each pixel repeated TIMES x TIMES (default 1) to W x H;
# the link is on the clipboard and was opened, once.
expect_upload() {
  local pic=$1 x=$2 y=$3 w=$4 h=$5 times=${6:-1} png link
  png=$(stored)
  [ "$(wc -l <<<"$png")" = 1 ] && [ -n "$png" ] || fail "expected one stored picture, got [$png]"
  pngcheck -q "$png" >/dev/null || fail "stored picture is not a valid PNG"
  expect_eq "picture size" "${w}x${h}" "$(identify -format '%wx%h' "$png")"
  cmp -s <(convert "$png" -depth 8 rgb:-) \
         <(convert "$pic" -crop "$((w / times))x$((h / times))+${x}+${y}" +repage \
             -sample "${w}x${h}!" -depth 8 rgb:-) ||
    fail "the picture differs from the desktop at $((w / times))x$((h / times))+${x}+${y}"
  link=http://127.0.0.1:$PORT/sshots/pics/$(basename "$png")
  expect_eq "clipboard after exit" "$link" "$(clipboard)"
  expect_eq "opened links" "$(printf 'argc=1\n%s' "$link")" "$(opened)"
}

fresh_run() {  # forget the previous run's picture and link
  rm -f "$PICS"/*.png
  : >"$USER_DIR/xdg-open.log"
}

expect_nothing_sent() {
  expect_eq "stored pictures" "" "$(stored)"
  expect_eq "opened links" "" "$(opened)"
  ! grep -q 'POST' "$WS_DIR/php.log" || fail "something was posted: $(cat "$WS_DIR/php.log")"
}

# on_pattern N SHOT X Y: whether pixel (X, Y) of output N's raw screenshot SHOT is the
# pattern's.
on_pattern() {
  local raw w
  eval "raw=\$RAW_$1 w=\$W_$1"
  [ "$(ws_rgb_pixel "$2" "$w" "$3" "$4")" = "$(ws_rgb_pixel "$raw" "$w" "$3" "$4")" ]
}
expect_outline() {  # WHAT N SHOT X Y: the pixel is covered by the outline
  ! on_pattern "$2" "$3" "$4" "$5" || fail "$1: no outline at $4,$5 of HEADLESS-$2"
}
expect_clear() {  # WHAT N SHOT X Y: the pixel shows the desktop
  local w
  eval "w=\$W_$2"
  on_pattern "$2" "$3" "$4" "$5" || fail "$1: $4,$5 of HEADLESS-$2 shows" \
    "$(ws_rgb_pixel "$3" "$w" "$4" "$5"), not the desktop"
}

TWO="1920x1080 0,0 1" SECOND="1280x1024 1920,0 1"

# --- cases -----------------------------------------------------------------------

case_two_outputs() {
  setup "$TWO" "$SECOND"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  expect_frozen
  drag left 1850 400 2010 520  # from the first output into the second
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload "$LAYOUT" 1850 400 161 121
}

case_outline() {
  setup "$TWO" "$SECOND"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  # Hold the button while the screen is read: a long-lived pointer, one command a line.
  coproc PTR { ws_as "${POINTER[@]}" -; }
  local reply
  ptr() {
    echo "$*" >&"${PTR[1]}"
    read -r -t 10 reply <&"${PTR[0]}" || fail "pointer: no answer to $*"
    [ "$reply" = ok ] || fail "pointer: $* -> $reply"
  }
  ptr move 1800 300
  ptr down left
  ptr move 1900 400
  ptr move 2100 500
  local s1=$WS_DIR/o1.rgb s2=$WS_DIR/o2.rgb
  # The rectangle from 1800,300 to the pointer at 2100,500 crosses both outputs (the
  # second starts at 1920); its outline is drawn on columns 1800 and 2099 and rows 300
  # and 499, as on X11.
  big_outline() {
    ws_grim_rgb 1 "$s1" && ws_grim_rgb 2 "$s2" || fail "grim"
    expect_outline "left edge" 1 "$s1" 1800 400 &&
      expect_outline "top edge, first output" 1 "$s1" 1850 300 &&
      expect_outline "top edge, second output" 2 "$s2" 50 300 &&
      expect_outline "bottom edge, second output" 2 "$s2" 100 499 &&
      expect_outline "right edge" 2 "$s2" 179 400 &&
      expect_clear "left of the frame" 1 "$s1" 1799 400 &&
      expect_clear "inside, first output" 1 "$s1" 1801 400 &&
      expect_clear "inside, second output" 2 "$s2" 178 400 &&
      expect_clear "right of the frame" 2 "$s2" 180 400 &&
      expect_clear "below the frame" 2 "$s2" 100 500 &&
      expect_clear "above the frame" 1 "$s1" 1850 299
  }
  eventually big_outline
  # A smaller rectangle: the old outline is gone.
  ptr move 2050 450
  small_outline() {
    ws_grim_rgb 2 "$s2" || fail "grim"
    expect_clear "old right edge" 2 "$s2" 179 400 &&
      expect_clear "old bottom edge" 2 "$s2" 100 499 &&
      expect_outline "new right edge" 2 "$s2" 129 400 &&
      expect_outline "new bottom edge" 2 "$s2" 100 449
  }
  eventually small_outline
  ptr up left
  local fd=${PTR[1]}
  exec {fd}>&-  # end of input: the pointer releases what is pressed and exits
  wait "$PTR_PID" 2>/dev/null || true
  wait_exit
  expect_upload "$LAYOUT" 1800 300 251 151
}

# kadrix --delay 5: for those seconds the program has no window and the desktop can
# change under it; the frozen picture and the upload are the desktop after them.
case_delay() {
  setup "$TWO" "$SECOND"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  local negative=$WS_DIR/negative.png n
  convert "$LAYOUT" -negate "$negative"
  for n in 1 2; do
    eval "convert \"\$PATTERN_$n\" -negate \"\$WS_DIR/negative$n.png\""
  done
  local t0 t1
  t0=$(date +%s%N)
  "${WS_AS[@]}" "$KADRIX_RUN" --delay 5 >>"$USER_DIR/kadrix.log" 2>&1 &
  KPID=$!
  # Inside the delay once the program holds its instance lock, taken just before it.
  local end=$((SECONDS + 10))
  until grep -q "FLOCK .* $KPID " /proc/locks; do
    kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before its delay"
    [ $SECONDS -le $end ] || fail "kadrix took no instance lock within 10 s"
    sleep 0.05
  done
  kill "$WS_BG_PID"
  ws_background 1 "$WS_DIR/negative1.png" 2 "$WS_DIR/negative2.png" ||
    fail "the new backgrounds did not appear"
  expect_eq "kadrix's windows during the delay" "" "$(ws_windows "$KPID")"
  kill -0 "$KPID" 2>/dev/null || fail "kadrix ended during the delay"
  # The frozen desktop is the new one.
  for n in 1 2; do
    ws_rgb "$WS_DIR/negative$n.png" "$WS_DIR/output$n.rgb"
  done
  start_shown() {  # the wait of start_kadrix, for the kadrix already started
    local end=$((SECONDS + 30)) shown=0
    while [ $SECONDS -le $end ]; do
      kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before showing the desktop"
      shown=$(ws_windows "$KPID" | awk -F'|' '$3 > 0 {print $4}' | sort -u | wc -l)
      [ "$shown" = "$WS_OUTPUTS" ] && return 0
      sleep 0.05
    done
    fail "kadrix shows full-screen windows on $shown of $WS_OUTPUTS outputs"
  }
  start_shown
  t1=$(date +%s%N)
  [ $(((t1 - t0) / 1000000)) -ge 5000 ] ||
    fail "the desktop was frozen $(((t1 - t0) / 1000000)) ms after the start, before the delay"
  sleep 0.3  # as start_kadrix: the first input a little behind the windows
  expect_frozen
  drag left 1850 400 2010 520
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload "$negative" 1850 400 161 121
}

# Mixed scales: the picture is the layout at the largest scale; an output at scale 2
# gives its physical pixels, one at scale 1 its pixels each repeated 2 x 2.
case_scale2() {
  # The second output has twice the pixels: 2560x2048 physical, 1280x1024 logical.
  setup "$TWO" "2560x2048 1920,0 2"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  # On the scale-1 output: logical 100,200 .. 150,240, every pixel twice each way.
  start_kadrix
  drag left 100 200 150.5 240.5
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload "$PATTERN_1" 100 200 102 82 2
  fresh_run
  start_kadrix
  # Both outputs show their own pixels, unscaled and unblurred.
  expect_frozen 1 2
  # From the first physical pixel of logical 2100,300 to the second of 2150,340: the
  # physical pixels 360,600 .. 461,681 of that output.
  drag left 2100 300 2150.5 340.5
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload "$PATTERN_2" 360 600 102 82
}

case_right_button() {
  setup "$TWO" "$SECOND"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  pointer move 500 500 down right sleep 50 up right
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  # Right button during a drag, on the second output.
  start_kadrix
  pointer move 2300 300 sleep 100 down left sleep 100 move 2400 400 sleep 100 \
    move 2500 450 sleep 100 down right sleep 100 up right up left
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_nothing_sent
  expect_eq "clipboard" "" "$(clipboard)"
}

# A refused connection: the message box is shown above the frozen desktop, read through
# AT-SPI, closed with Return; nothing is stored or opened.
case_message() {
  setup "$TWO" "$SECOND"
  local closed
  closed=$(xs_refused_port)
  settings "SendURL = \"http://127.0.0.1:$closed/sshots/load.php\"" "ProxyServer = \"direct\""
  start_kadrix
  drag left 40 40 90 70
  local text
  text=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_text.py" "Ошибка" 30) ||
    fail "no message box readable through AT-SPI; windows: $(ws_windows "$KPID")"
  expect_eq "message" "Не удалось соединиться с сервером." "$text"
  # It is a window of its own in the session, on top and focused.
  local wins focused
  wins=$(ws_windows "$KPID")
  grep -q '|Ошибка|' <<<"$wins" || fail "no window 'Ошибка': $wins"
  # Seen above the frozen desktop: the middle of its rectangle is not the pattern.
  local geo out x y w h shot=$WS_DIR/box.rgb
  geo=$(grep '|Ошибка|' <<<"$wins" | head -n1)
  out=$(cut -d'|' -f4 <<<"$geo")
  IFS=, read -r x y w h <<<"$(cut -d'|' -f5 <<<"$geo")"
  [ "$out" = HEADLESS-1 ] || fail "the box is on $out, not where the drag was"
  # The capture windows step aside a moment after the box is up: wait for it to show.
  local end=$((SECONDS + 5))
  while ws_grim_rgb 1 "$shot" || fail "grim"; on_pattern 1 "$shot" $((x + w / 2)) $((y + h / 2)); do
    [ $SECONDS -le $end ] ||
      fail "the box is not on the screen after 5 s (the frozen desktop shows at its place)"
    sleep 0.1
  done
  end=$((SECONDS + 5))
  while focused=$(ws_as swaymsg -r -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(n, out):
    if n.get("type") == "output":
        out = n["name"]
    if n.get("focused"):
        return "%s on %s" % (n.get("name"), out)
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        r = walk(c, out)
        if r is not None:
            return r
print(walk(json.load(sys.stdin), None))')
    [ "$focused" != "Ошибка on HEADLESS-1" ]; do
    [ $SECONDS -le $end ] || fail "focused window: expected [Ошибка on HEADLESS-1], got [$focused]"
    sleep 0.1
  done
  ws_key Return
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_nothing_sent
  # The failed upload's picture is kept on the clipboard (keep_failed checks its bytes).
  expect_eq "clipboard types" "image/png" "$(ws_as wl-paste -l 2>/dev/null)"
}

# --- the kept picture, the progress bar, Escape -----------------------------------

# wait_gone_within MS WHAT: kadrix ends by itself within MS milliseconds of now (WHAT
# says after what); its exit status in KRC. Past the bound it is given 10 s more, so
# that the failure says whether it ended late or not at all.
wait_gone_within() {
  local t0 ms wins=''
  t0=$(date +%s%N)
  while kill -0 "$KPID" 2>/dev/null; do
    ms=$((($(date +%s%N) - t0) / 1000000))
    [ "$ms" -gt "$1" ] && [ -z "$wins" ] && wins=$(ws_windows "$KPID" | tr '\n' ' ')
    if [ "$ms" -gt $(($1 + 10000)) ]; then
      local stuck
      stuck=$(xs_stuck "$KPID")
      kill "$KPID"
      fail "kadrix did not end after $2; its windows at $1 ms: $wins
$stuck"
    fi
    sleep 0.02
  done
  ms=$((($(date +%s%N) - t0) / 1000000))
  KRC=0
  wait "$KPID" || KRC=$?
  [ "$KRC" = 0 ] || fail "kadrix ended with exit status $KRC after $2"
  echo "kadrix ended $ms ms after $2"
  [ "$ms" -le "$1" ] || fail "kadrix ended only $ms ms after $2 (at $1 ms its windows: $wins)"
}

# A long-lived pointer (one command a line) for drags that stay pressed while the test
# looks: ptr_start, ptr CMD..., ptr_end (releases what is pressed).
ptr_start() { coproc PTR { ws_as "${POINTER[@]}" -; }; }
ptr() {
  local reply
  echo "$*" >&"${PTR[1]}"
  read -r -t 10 reply <&"${PTR[0]}" || fail "pointer: no answer to $*"
  [ "$reply" = ok ] || fail "pointer: $* -> $reply"
}
ptr_end() {
  local fd=${PTR[1]}
  exec {fd}>&-
  wait "$PTR_PID" 2>/dev/null || true
}

# The drip server (tests/e2e/kadrix/drip_server.py) on a free port: DRIP_URL, DRIP_LOG.
# With "slow" it reads at about 1 MB/s and answers 503 at once.
start_drip_server() {
  DRIP_LOG=$WS_DIR/drip.log
  /usr/bin/python3 "$src/tests/e2e/kadrix/drip_server.py" "$WS_DIR/drip.port" "$DRIP_LOG" "$@" &
  WS_PIDS+=("$!")
  local end=$((SECONDS + 20))
  until [ -s "$WS_DIR/drip.port" ]; do
    [ $SECONDS -le $end ] || fail "the drip server did not start"
    sleep 0.05
  done
  DRIP_URL=http://127.0.0.1:$(cat "$WS_DIR/drip.port")/sshots/load.php
}

# wait_for_log FILE PATTERN WHAT: a line of FILE matches PATTERN, within 60 s.
wait_for_log() {
  local end=$((SECONDS + 60))
  until grep -q "$2" "$1" 2>/dev/null; do
    [ $SECONDS -le $end ] || fail "$3: nothing like [$2] in ${1##*/}: $(cat "$1" 2>/dev/null)"
    kill -0 "$KPID" 2>/dev/null || fail "$3: kadrix has ended"
    sleep 0.05
  done
}

# The name of the focused window and its output ("NAME on OUTPUT").
focused_window() {
  ws_as swaymsg -r -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(n, out):
    if n.get("type") == "output":
        out = n["name"]
    if n.get("focused"):
        return "%s on %s" % (n.get("name"), out)
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        r = walk(c, out)
        if r is not None:
            return r
print(walk(json.load(sys.stdin), None))'
}

# wait_box_focused: kadrix's message box is up and has the keyboard (so that Return
# reaches it), within 30 s.
wait_box_focused() {
  local end=$((SECONDS + 30)) f
  while [ $SECONDS -le $end ]; do
    f=$(focused_window)
    [[ $f == "Ошибка on "* ]] && return 0
    kill -0 "$KPID" 2>/dev/null || fail "kadrix ended while its message was awaited"
    sleep 0.05
  done
  fail "the message box never had the keyboard (focused: $f); windows: $(ws_windows "$KPID")"
}

# click_box_button LABEL: a click of the pointer on the button LABEL of kadrix's message
# box: where sway shows the box's content, plus where AT-SPI puts the button in it.
click_box_button() {
  local at origin
  at=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_button.py" --pid "$KPID" --window "$1" 30 \
    2>"$WS_DIR/atspi.err") || fail "no button $1 in kadrix's box: $(cat "$WS_DIR/atspi.err")"
  origin=$(ws_as swaymsg -r -t get_tree | /usr/bin/python3 -c '
import json, sys
pid = int(sys.argv[1])
def walk(n):
    if n.get("pid") == pid and n.get("name") == "Ошибка":
        r, w = n["rect"], n["window_rect"]
        return "%d %d" % (r["x"] + w["x"], r["y"] + w["y"])
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        f = walk(c)
        if f:
            return f
print(walk(json.load(sys.stdin)) or "")' "$KPID")
  [ -n "$origin" ] || fail "no box of kadrix in sway's tree: $(ws_windows "$KPID")"
  local ax ay ox oy
  read -r ax ay _ <<<"$at"
  read -r ox oy <<<"$origin"
  pointer move $((ox + ax)) $((oy + ay)) sleep 100 down left sleep 50 up left
}

# The folder where kadrix keeps a picture it could not upload (no XDG_PICTURES_DIR
# here: ~/Pictures/Kadrix).
kept_dir() { echo "$HOME/Pictures/Kadrix"; }

# kadrix --settings on the Wayland platform, its history tab read through AT-SPI: two
# captures listed newest first; copy puts the link on the clipboard (wl-copy, kept
# after the exit); a deletion confirmed in its own box removes that picture from the
# server and marks the row.
case_settings_history() {
  setup "$TWO"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  cp "$src/tests/e2e/kadrix/atspi_form.py" "$WS_DIR/app/"
  form() { ws_as /usr/bin/python3 "$WS_DIR/app/atspi_form.py" "$@"; }
  local title="Kadrix — настройки" table="История загрузок" out links=() pics=() rect
  for rect in "100 100 299 149" "400 300 409 309"; do
    start_kadrix
    # shellcheck disable=SC2086
    drag left $rect
    wait_exit
    expect_eq "capture's exit status" 0 "$KRC"
    pics+=("$(ls -t "$PICS"/*.png | head -n1)")
    links+=("$(clipboard)")
  done
  [ "${links[0]}" != "${links[1]}" ] && [ -n "${links[0]}" ] || fail "captures' links: ${links[*]}"

  "${WS_AS[@]}" "$KADRIX_RUN" --settings >>"$USER_DIR/kadrix.log" 2>&1 &
  KPID=$!
  out=$(form "$title" "press=История" "rows=$table") || fail "no history tab: $out"
  [ "$(grep -c . <<<"$out")" = 2 ] || fail "rows: [$out]"
  [[ "$(head -n1 <<<"$out")" == *" | ${links[1]} | 10 × 10, "*" байт | " ]] ||
    fail "newest row: [$out]"
  [[ "$(tail -n1 <<<"$out")" == *" | ${links[0]} | 200 × 50, "* ]] || fail "older row: [$out]"
  form "$title" "select=$table=1" "press=Копировать ссылку" || fail "cannot copy"
  expect_eq "clipboard after copy" "${links[0]}" "$(clipboard)"

  form "$title" "select=$table=1" "press=Удалить с сервера…" || fail "cannot ask for the deletion"
  out=$(form "Kadrix — удаление" labels "press=Удалить") || fail "no confirmation: $out"
  grep -qF "${links[0]}" <<<"$out" || fail "the question does not name the link: $out"
  out=$(form "$title" "wait=$table=1=3=удалено" labels) || fail "the row was not marked: $out"
  grep -qxF "Снимок удалён с сервера." <<<"$out" || fail "no outcome shown: $out"
  [ ! -e "${pics[0]}" ] && [ -e "${pics[1]}" ] || fail "stored after the deletion: $(stored)"
  form "$title" "press=Отмена" || fail "no Cancel"
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_eq "clipboard after exit" "${links[0]}" "$(clipboard)"
}

# A refused connection keeps the picture: the same bytes that the server gets for the
# same cut-out are in a new file of the pictures folder (mode 0600, named by the local
# time) and, as image/png, on the clipboard after kadrix has ended; the message is the
# one it always was, also when the folder is full.
case_keep_failed() {
  setup "$TWO" "$SECOND"
  unset XDG_PICTURES_DIR
  # What the server gets for this cut-out across both outputs.
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  drag left 1850 400 2010 520
  wait_exit
  expect_upload "$LAYOUT" 1850 400 161 121
  local sent=$WS_DIR/sent.png
  cp "$(stored)" "$sent"
  expect_eq "kept pictures after an upload" "" "$(find "$(kept_dir)" -type f 2>/dev/null)"
  fresh_run

  local closed text t0 t1
  closed=$(xs_refused_port)
  settings "SendURL = \"http://127.0.0.1:$closed/sshots/load.php\"" "ProxyServer = \"direct\""
  t0=$(date +%s)
  start_kadrix
  drag left 1850 400 2010 520
  text=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_text.py" "Ошибка" 30) ||
    fail "no message box readable through AT-SPI; windows: $(ws_windows "$KPID")"
  expect_eq "message" "Не удалось соединиться с сервером." "$text"
  wait_box_focused
  ws_key Return
  wait_exit
  t1=$(date +%s)
  expect_eq "exit status" 0 "$KRC"
  expect_eq "stored pictures" "" "$(stored)"
  expect_eq "opened links" "" "$(opened)"

  local kept name stamp
  kept=$(find "$(kept_dir)" -type f 2>/dev/null || true)
  [ "$(wc -l <<<"$kept")" = 1 ] && [ -n "$kept" ] || fail "expected one kept picture, got [$kept]"
  name=$(basename "$kept")
  [[ $name =~ ^kadrix-([0-9]{4}-[0-9]{2}-[0-9]{2})-([0-9]{2})([0-9]{2})([0-9]{2})\.png$ ]] ||
    fail "kept picture's name: $name"
  stamp=$(date -d "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}:${BASH_REMATCH[3]}:${BASH_REMATCH[4]}" +%s)
  [ "$stamp" -ge "$t0" ] && [ "$stamp" -le "$t1" ] ||
    fail "kept picture's name $name is not the local time of the run ($(date -d "@$t0") .. $(date -d "@$t1"))"
  cmp -s "$sent" "$kept" || fail "the kept picture differs from what the server gets ($(stat -c %s "$kept") vs $(stat -c %s "$sent") bytes)"
  expect_eq "kept picture's mode and owner" "600 $(id -un "$WS_UID")" "$(stat -c '%a %U' "$kept")"

  grep -qx 'image/png' <(ws_as wl-paste -l 2>/dev/null) ||
    fail "no image/png on the clipboard after exit: [$(ws_as wl-paste -l 2>&1)]"
  ws_as wl-paste -n -t image/png >"$WS_DIR/pasted.png" || fail "wl-paste -t image/png"
  cmp -s "$sent" "$WS_DIR/pasted.png" ||
    fail "the clipboard's picture differs from what the server gets ($(stat -c %s "$WS_DIR/pasted.png") bytes)"

  # A full pictures folder (a small file system filled up; without a mount namespace of
  # our own, a folder that cannot be written): the same message, the program ends,
  # nothing is left in the folder.
  local dir
  dir=$(kept_dir)
  rm -f "$dir"/*
  if [ "${WS_ISOLATED:-0}" = 1 ]; then
    mount -t tmpfs -o size=64k,mode=0700,uid="$WS_UID",gid="$WS_GID" tmpfs "$dir" ||
      fail "mount a small tmpfs on $dir"
    KEPT_MOUNT=$dir
    trap 'umount "$KEPT_MOUNT" 2>/dev/null || true; ws_cleanup' EXIT
    ws_as sh -c 'cat /dev/zero >"$1/filler"' sh "$dir" 2>/dev/null || true
  else
    ws_as touch "$dir/filler" && chmod 0500 "$dir"
  fi
  start_kadrix
  drag left 1850 400 2010 520
  text=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_text.py" "Ошибка" 30) ||
    fail "full folder: no message box readable through AT-SPI; windows: $(ws_windows "$KPID")"
  expect_eq "message, full folder" "Не удалось соединиться с сервером." "$text"
  wait_box_focused
  # Closed this time with a click on its button.
  click_box_button ОК
  wait_exit
  expect_eq "exit status, full folder" 0 "$KRC"
  expect_eq "the full folder afterwards" "filler" "$(ls -A "$dir")"
}

# bar_state SHOT W X1 Y1 X2 Y2 BG: in the raw RGB screenshot SHOT (W pixels wide), the
# selection dragged from X1,Y1 to X2,Y2: "FILL TRACK CLEAN", the pixels of the bar's
# done part and track colours (the shared look: 2E8BFF, 202020) in its bottom 16 rows,
# where the bar lies, and 1 when everything inside the drag's last outline (columns X1
# and X2-1, rows Y1 and Y2-1) equals the raw RGB picture BG (0 otherwise).
bar_state() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
shot, w, x1, y1, x2, y2, bg = sys.argv[1], *map(int, sys.argv[2:7]), sys.argv[7]
a, b = open(shot, "rb").read(), open(bg, "rb").read()
fill = track = 0
clean = 1
for y in range(y1 + 1, y2 - 1):
    lo, hi = (y * w + x1 + 1) * 3, (y * w + x2 - 1) * 3
    if a[lo:hi] != b[lo:hi]:
        clean = 0
    if y > y2 - 16:
        row = a[lo:hi]
        for i in range(0, len(row), 3):
            px = row[i:i + 3]
            if px == b"\x2e\x8b\xff":
                fill += 1
            elif px == b"\x20\x20\x20":
                track += 1
print(fill, track, clean)
PY
}

# A picture of about 10 MB going up at 512 KiB/s (the drip server, slow), on loopback as
# the system sets it up: screenshots during the upload show the bar along the
# selection's bottom edge, its done part growing and never ahead of what the server
# has read by more than its receive buffer may hold, the bar's size the same; once the
# reply (a server error) is handled the message has the keyboard. sway as it comes
# leaves the keyboard with the full-screen window under a dialog and only marks a
# window that asks for activation as urgent: the capture windows step aside for the
# box, so that Return reaches it.
case_progress() {
  setup "2560x1440 0,0 1"
  # Noise does not compress: the cut-out's PNG is about as large as its pixels.
  local noise=$WS_DIR/noise
  head -c $((2560 * 1440 * 3)) /dev/urandom >"$noise.rgb"
  convert -size 2560x1440 -depth 8 rgb:"$noise.rgb" "$noise.png"
  kill "$WS_BG_PID"
  ws_background 1 "$noise.png" || fail "no noise background"
  start_drip_server slow
  settings "SendURL = \"$DRIP_URL\"" "ProxyServer = \"direct\""
  start_kadrix
  kill "$WS_BG_PID"  # from here on the frozen picture is kadrix's alone
  local x1=8 y1=8 x2=2550 y2=1430 shot=$WS_DIR/shot.rgb state fill track clean
  local -a fills=() totals=() reads=()
  local read size judged=0 margin=$((512 * 1024))  # what the server's receive buffer may hold
  drag left $x1 $y1 $x2 $y2
  local end=$((SECONDS + 120))
  until grep -q '^request' "$DRIP_LOG" 2>/dev/null; do
    [ $SECONDS -le $end ] || fail "the upload did not finish: $(cat "$DRIP_LOG")"
    kill -0 "$KPID" 2>/dev/null || fail "kadrix ended during the upload"
    ws_grim_rgb 1 "$shot" || fail "grim"
    read -r fill track clean <<<"$(bar_state "$shot" 2560 $x1 $y1 $x2 $y2 "$noise.rgb")"
    [ $((fill + track)) -gt 0 ] || continue
    # Read after the screenshot: the server cannot have had less when it was taken.
    read -r read size <"$DRIP_LOG.read" 2>/dev/null || read=0 size=0
    fills+=("$fill") totals+=($((fill + track))) reads+=("$read/$size")
    # Before the server has read the request's head, its share cannot be told.
    [ "$size" -gt 0 ] || continue
    judged=$((judged + 1))
    [ $((fill * size)) -le $(((read + margin) * (fill + track))) ] ||
      fail "the bar ($fill of $((fill + track)) pixels) runs ahead of what the server has read ($read of $size)"
  done
  echo "bar's done part on the screenshots: ${fills[*]} (of ${totals[0]:-?}); the server's read/size: ${reads[*]}"
  local i distinct=0 prev=-1
  [ ${#fills[@]} -gt 0 ] || fail "no screenshot showed the bar"
  [ $judged -ge 2 ] || fail "the bar was not seen against the server's share: ${reads[*]}"
  for i in "${!fills[@]}"; do
    expect_eq "the bar's size on screenshot $i" "${totals[0]}" "${totals[$i]}"
    [ "${fills[$i]}" -ge "$prev" ] || fail "the bar went back: ${fills[*]}"
    if [ "${fills[$i]}" -gt "$prev" ] && [ "${fills[$i]}" -lt "${totals[0]}" ]; then
      distinct=$((distinct + 1))
    fi
    prev=${fills[$i]}
  done
  [ $distinct -ge 3 ] || fail "the bar did not grow in steps: ${fills[*]}"
  wait_box_focused
  expect_eq "capture windows under the focused message" 0 \
    "$(ws_windows "$KPID" | awk -F'|' '$3 > 0' | wc -l)"
  # Nothing of the bar is left on the screen (the desktop's own background shows).
  ws_grim_rgb 1 "$shot" || fail "grim"
  read -r fill track clean <<<"$(bar_state "$shot" 2560 $x1 $y1 $x2 $y2 "$noise.rgb")"
  expect_eq "bar pixels after the reply" "0 0" "$fill $track"
  ws_key Return
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_eq "server log" "$(printf 'connect\nrequest')" "$(sed 's/ .*//' "$DRIP_LOG")"
}

# Escape ends the program at once, as the right button does: before a drag (after keys
# that do nothing), during a drag, and during an upload whose reply drips in; nothing is
# sent (no further), stored, kept, opened or put on the clipboard, and no message shown.
case_escape() {
  setup "$TWO" "$SECOND"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  pointer move 500 500
  local key
  for key in Return space q Delete; do
    ws_key "$key"
  done
  kill -0 "$KPID" 2>/dev/null || fail "kadrix ended on a key other than Escape"
  ws_key Escape
  wait_gone_within 3000 "Escape before a drag"
  expect_eq "exit status" 0 "$KRC"

  # During a drag across both outputs, the button still held.
  start_kadrix
  ptr_start
  ptr move 1800 300
  ptr down left
  ptr move 1900 400
  ptr move 2100 500
  ws_key Escape
  wait_gone_within 3000 "Escape during a drag"
  expect_eq "exit status" 0 "$KRC"
  ptr_end
  expect_nothing_sent

  # During the upload: the request is in, the reply drips a byte a second.
  start_drip_server
  settings "SendURL = \"$DRIP_URL\"" "ProxyServer = \"direct\""
  start_kadrix
  drag left 600 500 700 560
  wait_for_log "$DRIP_LOG" '^request' "the upload"
  ws_key Escape
  wait_gone_within 3000 "Escape during the upload"
  expect_eq "exit status" 0 "$KRC"
  # kadrix has ended, so nothing more can come from it.
  expect_eq "server log" "$(printf 'connect\nrequest')" "$(sed 's/ .*//' "$DRIP_LOG")"
  expect_eq "opened links" "" "$(opened)"
  expect_eq "clipboard types" "" "$(ws_as wl-paste -l 2>/dev/null || true)"
  expect_eq "kept pictures" "" "$(find "$HOME/Pictures" -type f 2>/dev/null)"
  # Nothing of its own on stderr. Qt's diagnostics of the compositor's events (one seen:
  # "qt.qpa.wayland: Ignoring unexpected wl_keyboard.leave event ...", as the windows
  # go) are Qt's, under its logging categories.
  local said
  said=$(grep -v '^qt\.' "$USER_DIR/kadrix.log" || true)
  [ -z "$said" ] || fail "kadrix said: $said"
}

declare -F "case_${1:-}" >/dev/null || { echo "usage: $0 CASE" >&2; exit 2; }
"case_$1"
echo "PASS: $1"
