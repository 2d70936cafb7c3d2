#!/usr/bin/env bash
# End-to-end tests of the whole program under Xvfb: the real kadrix, the real upload
# endpoint under `php -S`, the real clipboard, keyring and squid, driven by xdotool.
# Usage: kadrix_e2e.sh CASE   (KADRIX: the program; KADRIX_SRC: the source tree)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${KADRIX:?path of the kadrix program}"
src=${KADRIX_SRC:-$(cd "$here/../../.." && pwd)}
# shellcheck source=../lib/xsession.sh
. "$src/tests/e2e/lib/xsession.sh"

fail() { echo "FAIL: $*" >&2; xs_evidence; exit 1; }
expect_eq() {  # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# A desktop of W x H with the given monitors and the known pattern on the root, a
# private D-Bus session, home and settings directory, a recording xdg-open, and the
# upload server.
W=3200 H=1080
setup() {
  local monitors=("$@")
  [ ${#monitors[@]} -gt 0 ] || monitors=(1920x1080+0+0 1280x1024+1920+0)
  xs_start "$W" "$H"
  xs_monitors "${monitors[@]}"
  PATTERN=$XS_DIR/pattern.png
  xs_pattern "$W" "$H" "$PATTERN"
  xs_root_png "$PATTERN"
  export HOME=$XS_DIR/home XDG_RUNTIME_DIR=$XS_DIR/run XDG_CONFIG_HOME=$XS_DIR/config
  unset XDG_PICTURES_DIR
  KEPT=$HOME/Pictures/Kadrix
  mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  xs_dbus
  xs_fake_xdg_open
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  start_server
}

start_server() {
  PORT=$(xs_free_port)
  WWW=$XS_DIR/www PICS=$XS_DIR/www/sshots/pics
  mkdir -p "$PICS"
  cp "$src/server/sshots/load.php" "$WWW/sshots/"
  URL=http://127.0.0.1:$PORT/sshots/load.php
  KADRIX_STORE_DIR=$PICS KADRIX_BASE_URL=http://127.0.0.1:$PORT/sshots/pics/ \
    E2E_RECEIVED=$XS_DIR/received.png xs_bg php -S "127.0.0.1:$PORT" -t "$WWW" "$here/router.php" >"$XS_DIR/php.log" 2>&1
  xs_wait_port "$PORT" || fail "nothing listens on port $PORT"
  xs_log "$XS_DIR/kadrix.log" "$XS_DIR/php.log"
}

CONF() { echo "$XDG_CONFIG_HOME/Brenmoor/Kadrix.conf"; }
settings() {  # lines of the settings file
  mkdir -p "$XDG_CONFIG_HOME/Brenmoor"
  printf '%s\n' "$@" >"$(CONF)"
}

# start_kadrix [--box-first]: starts kadrix and waits for its capture window and its
# pointer grab (with --box-first only for the window: a box comes before the grab).
start_kadrix() {
  "$KADRIX" >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  xs_wait_window '^Form1$' 30 >/dev/null || fail "no capture window"
  [ "${1:-}" = --box-first ] || wait_grab
}

# Waits (up to 10 s) until the capture window holds the pointer: input before that
# would go elsewhere.
wait_grab() {
  local end=$((SECONDS + 10))
  until "$KADRIX_CURSOR_IMAGE" --grabbed >/dev/null; do
    kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before it took the pointer"
    [ $SECONDS -le $end ] || fail "the capture window did not take the pointer within 10 s"
    sleep 0.05
  done
}

# Waits for kadrix to end by itself; its exit status in KRC, which must be 0 (what
# the program ends with after a link, a message or a cancel: a crash on its way out
# fails every case here). With WANT (a status, or "checked" where the caller checks
# KRC itself, e.g. a command-line run that ends with 1), that is what it must be.
wait_exit() {
  local secs=${1:-30} want=${2:-0} end
  end=$((SECONDS + secs))
  while kill -0 "$KPID" 2>/dev/null; do
    if [ $SECONDS -gt $end ]; then
      local wins stuck
      wins=$(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ',')
      stuck=$(xs_stuck "$KPID")
      kill "$KPID"
      fail "kadrix did not exit; windows on screen: $wins
$stuck"
    fi
    sleep 0.1
  done
  KRC=0
  wait "$KPID" || KRC=$?
  [ "$want" = checked ] || [ "$KRC" = "$want" ] || fail "kadrix ended with exit status $KRC"
}

# drag BUTTON X1 Y1 X2 Y2: press at the first point, move there in paced steps, release.
drag() {
  local b=$1 x1=$2 y1=$3 x2=$4 y2=$5 i
  xdotool mousemove "$x1" "$y1" sleep 0.1 mousedown "$b" sleep 0.1
  for i in 1 2 3 4; do
    xdotool mousemove $((x1 + (x2 - x1) * i / 4)) $((y1 + (y2 - y1) * i / 4)) sleep 0.05
  done
  xdotool sleep 0.1 mouseup "$b"
}

# The text of the message box titled TITLE; then closes it with Return.
box_text() {
  local title=$1 id= end=$((SECONDS + 30))
  # Only a mapped window: Qt also makes hidden windows named after the program.
  while [ -z "$id" ] && [ $SECONDS -le $end ]; do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1) || sleep 0.1
  done
  [ -n "$id" ] || fail "no message box '$title'"
  BOX_TEXT=$("$here/atspi_text.py" "$title" 30) || fail "cannot read the box '$title'"
  # The box takes the keyboard itself (no help from here): Return once it has it.
  local focus=''
  end=$((SECONDS + 10))
  until focus=$(xdotool getwindowfocus 2>/dev/null) && [ "$focus" = "$id" ]; do
    [ $SECONDS -le $end ] || fail "box '$title' ($id) never had the keyboard (focus: $focus)"
    sleep 0.05
  done
  xdotool key Return
  end=$((SECONDS + 10))
  while xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; do
    [ $SECONDS -le $end ] || fail "box '$title' did not close"
    sleep 0.1
  done
}

# expect_no_bar X Y W H TITLE: once the box TITLE is up after a short upload, the screen
# shows the frozen picture everywhere but in the selection X Y W H (its outline stays)
# and the box: no bar, beside the selection or anywhere else. Polls, as the box is
# painted a moment after it is mapped.
expect_no_bar() {
  local title=$5 id='' end=$((SECONDS + 30)) geo why=''
  while [ -z "$id" ] && [ $SECONDS -le $end ]; do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1) || sleep 0.1
  done
  [ -n "$id" ] || fail "no message box '$title'"
  convert "$PATTERN" -depth 8 "rgb:$XS_DIR/pattern.rgb"
  end=$((SECONDS + 5))
  while :; do
    geo=$(xdotool getwindowgeometry --shell "$id" | awk -F= '$1 ~ /^(X|Y|WIDTH|HEIGHT)$/ {printf "%s ", $2}')
    import -window root -depth 8 "rgb:$XS_DIR/screen.rgb" 2>/dev/null
    # shellcheck disable=SC2086  # the box's X Y WIDTH HEIGHT
    why=$(/usr/bin/python3 - "$XS_DIR/screen.rgb" "$XS_DIR/pattern.rgb" "$W" "$1" "$2" "$3" "$4" \
      $geo <<'PY' 2>&1
import sys
shot, pattern = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
w = int(sys.argv[3])
rects = [tuple(map(int, sys.argv[i:i + 4])) for i in (4, 8)]
if len(shot) != len(pattern) or not shot:
    sys.exit(f"the screen has {len(shot)} bytes, the picture {len(pattern)}")
for i in range(0, len(shot), 3):
    if shot[i:i + 3] == pattern[i:i + 3]:
        continue
    x, y = (i // 3) % w, (i // 3) // w
    if not any(rx <= x < rx + rw and ry <= y < ry + rh for rx, ry, rw, rh in rects):
        sys.exit(f"pixel {x},{y} is not the frozen picture (outside the selection and the box: {rects})")
PY
) && return 0
    [ $SECONDS -le $end ] || fail "after a fast upload: $why"
    sleep 0.1
  done
}

clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }
stored() { find "$PICS" -name '*.png' | sort; }
kept() { find "$KEPT" -name '*.png' 2>/dev/null | sort; }

# The picture kept after a failed upload: the newest file of the Kadrix folder is a
# PNG of the pattern's rectangle X Y W H, readable by its owner only, and the clipboard
# holds the same bytes as image/png after the program's exit.
expect_kept() {
  local x=$1 y=$2 w=$3 h=$4 png
  png=$(ls -t "$KEPT"/*.png 2>/dev/null | head -n1)
  [ -n "$png" ] || fail "no picture kept in $KEPT"
  [[ "$(basename "$png")" =~ ^kadrix-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}(-[0-9]+)?\.png$ ]] ||
    fail "kept picture's name: $png"
  expect_eq "kept picture's mode" 600 "$(stat -c %a "$png")"
  pngcheck -q "$png" >/dev/null || fail "the kept picture is not a valid PNG"
  expect_eq "kept picture's size" "${w}x${h}" "$(identify -format '%wx%h' "$png")"
  cmp -s <(convert "$png" -depth 8 rgb:-) \
         <(convert "$PATTERN" -crop "${w}x${h}+${x}+${y}" +repage -depth 8 rgb:-) ||
    fail "the kept picture differs from the desktop at ${w}x${h}+${x}+${y}"
  xclip -o -selection clipboard -t image/png >"$XS_DIR/clip.png" 2>/dev/null ||
    fail "no image/png on the clipboard"
  cmp -s "$png" "$XS_DIR/clip.png" || fail "the clipboard's image/png differs from $png"
  expect_eq "clipboard's text" "" "$(clipboard)"
  KEPT_PNG=$png
}

# The one stored picture equals the pattern's rectangle X Y W H, pixel for pixel; the
# link is on the clipboard and was opened, once.
expect_upload() {
  local x=$1 y=$2 w=$3 h=$4 png link
  png=$(stored)
  [ "$(wc -l <<<"$png")" = 1 ] && [ -n "$png" ] || fail "expected one stored picture, got [$png]"
  pngcheck -q "$png" >/dev/null || fail "stored picture is not a valid PNG"
  expect_eq "picture size" "${w}x${h}" "$(identify -format '%wx%h' "$png")"
  cmp -s <(convert "$png" -depth 8 rgb:-) \
         <(convert "$PATTERN" -crop "${w}x${h}+${x}+${y}" +repage -depth 8 rgb:-) ||
    fail "the picture differs from the desktop at ${w}x${h}+${x}+${y}"
  link=http://127.0.0.1:$PORT/sshots/pics/$(basename "$png")
  expect_eq "clipboard after exit" "$link" "$(clipboard)"
  expect_eq "opened links" "$(printf 'argc=1\n%s' "$link")" "$(xs_xdg_open_log)"
}

expect_nothing_sent() {
  expect_eq "stored pictures" "" "$(stored)"
  expect_eq "opened links" "" "$(xs_xdg_open_log)"
  ! grep -q 'POST' "$XS_DIR/php.log" || fail "something was posted: $(cat "$XS_DIR/php.log")"
}

fresh_run() {  # forget the previous run's picture and link
  rm -f "$PICS"/*.png
  : >"$XS_DIR/xdg-open.log"
}

# --- cases -----------------------------------------------------------------------

case_two_monitors() {
  setup
  # The user's own spelling of a name (names match without regard to case).
  settings "# my note" "sendurl=\"$URL\"" "ProxyServer = \"direct\"" "Custom = kept"
  start_kadrix
  drag 1 1850 400 2010 520   # from the first monitor into the second
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload 1850 400 161 121
  # The settings were written back with the user's lines kept: the values in the
  # program's own spelling, in their place, the missing ones added after them.
  expect_eq "settings file after the run" "$(printf '%s\n' '# my note' "SendURL = \"$URL\"" \
    'ProxyServer = "direct"' 'Custom = kept' 'SendLogin = ""' 'SendPwd = ""' 'ProxyLogin = ""' \
    'ProxyPwd = ""')" "$(cat "$(CONF)")"
}

case_directions() {
  setup
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  local d
  for d in "100 200 180 260" "180 260 100 200" "180 200 100 260" "100 260 180 200"; do
    fresh_run
    start_kadrix
    # shellcheck disable=SC2086
    drag 1 $d
    wait_exit
    expect_upload 100 200 81 61
  done
}

case_click_and_middle_button() {
  setup
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  xdotool mousemove 777 333 sleep 0.1 click 1
  wait_exit
  expect_upload 777 333 1 1
  fresh_run
  start_kadrix
  drag 2 2900 50 3100 1000   # the middle button selects too; wholly on the second monitor
  wait_exit
  expect_upload 2900 50 201 951
}

case_right_button() {
  setup
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  xdotool mousemove 500 500 click 3
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  start_kadrix
  xdotool mousemove 300 300 sleep 0.1 mousedown 1 mousemove 400 400 sleep 0.1 \
    mousemove 500 450 sleep 0.1 mousedown 3
  wait_exit
  xdotool mouseup 3 mouseup 1
  expect_eq "exit status" 0 "$KRC"
  expect_nothing_sent
  expect_eq "clipboard" "" "$(clipboard)"
}

case_hidpi() {
  setup
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  echo "Xft.dpi: 192" | xrdb -merge
  QT_SCALE_FACTOR=2 QT_SCREEN_SCALE_FACTORS=2 QT_AUTO_SCREEN_SCALE_FACTOR=1 \
    QT_ENABLE_HIGHDPI_SCALING=1 GDK_SCALE=2 start_kadrix
  drag 1 1900 300 1950 340
  wait_exit
  expect_upload 1900 300 51 41
  # A message box under the same variables still reads as expected.
  settings "SendURL = \"http://127.0.0.1:$PORT/busy/load.php\"" "ProxyServer = \"direct\""
  fresh_run
  QT_SCALE_FACTOR=2 QT_SCREEN_SCALE_FACTORS=2 start_kadrix
  drag 1 10 10 20 20
  box_text "Ошибка"
  expect_eq "message" "Сервер вернул ошибку 503 HTTP/1.0 503 Service Unavailable" "$BOX_TEXT"
  wait_exit
}

case_messages() {
  setup
  local closed
  closed=$(xs_refused_port)
  local rows=(
    "http://127.0.0.1:$PORT/bad/load.php|Сервер вернул неверный ответ."
    "http://127.0.0.1:$PORT/nolink/load.php|Ответ от сервера не содержит ссылки на картинку."
    "http://127.0.0.1:$PORT/busy/load.php|Сервер вернул ошибку 503 HTTP/1.0 503 Service Unavailable"
    "http://127.0.0.1:$closed/sshots/load.php|Не удалось соединиться с сервером."
  )
  local row n=0
  for row in "${rows[@]}"; do
    settings "SendURL = \"${row%%|*}\"" "ProxyServer = \"direct\""
    start_kadrix
    drag 1 40 40 90 70
    expect_no_bar 40 40 51 31 "Ошибка"
    box_text "Ошибка"
    expect_eq "message for ${row%%|*}" "${row#*|}" "$BOX_TEXT"
    wait_exit
    expect_eq "exit status" 0 "$KRC"
    # Every failure keeps its picture: one more file, and on the clipboard.
    n=$((n + 1))
    expect_eq "kept pictures after ${row%%|*}" "$n" "$(kept | wc -l)"
    expect_kept 40 40 51 31
    if [[ "${row%%|*}" == */busy/* ]]; then
      cmp -s "$XS_DIR/received.png" "$KEPT_PNG" || fail "the kept picture is not what the server got"
    fi
  done
  expect_eq "stored pictures" "" "$(stored)"
  expect_eq "opened links" "" "$(xs_xdg_open_log)"
  ! ls -A "$KEPT" | grep -v '^kadrix-' || fail "left in the Kadrix folder: $(ls -A "$KEPT")"
}

# A full pictures folder: the message comes and the program ends all the same; no
# file, not even a partial one, is left; the clipboard still gets the picture.
case_keep_full_pictures() {
  if [ -z "${KADRIX_E2E_OWN_MOUNTS:-}" ]; then
    KADRIX_E2E_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" keep_full_pictures
  fi
  setup
  trap 'umount "$XS_DIR/pictures" 2>/dev/null; xs_cleanup' EXIT
  mkdir -p "$XS_DIR/pictures"
  mount -t tmpfs -o size=64k,mode=0700 kadrix-pictures "$XS_DIR/pictures" ||
    fail "cannot mount a tmpfs"
  mkdir -p "$XS_DIR/pictures/Kadrix"
  dd if=/dev/zero of="$XS_DIR/pictures/filler" bs=1k 2>/dev/null || true
  local closed
  closed=$(xs_refused_port)
  settings "SendURL = \"http://127.0.0.1:$closed/sshots/load.php\"" "ProxyServer = \"direct\""
  XDG_PICTURES_DIR=$XS_DIR/pictures start_kadrix
  drag 1 40 40 240 170
  box_text "Ошибка"
  expect_eq "message" "Не удалось соединиться с сервером." "$BOX_TEXT"
  wait_exit 10
  expect_eq "exit status" 0 "$KRC"
  expect_eq "files in the full Kadrix folder" "" "$(ls -A "$XS_DIR/pictures/Kadrix")"
  xclip -o -selection clipboard -t image/png >"$XS_DIR/clip.png" 2>/dev/null ||
    fail "no image/png on the clipboard"
  expect_eq "clipboard picture's size" "201x131" "$(identify -format '%wx%h' "$XS_DIR/clip.png")"
  ! grep -q . "$XS_DIR/kadrix.log" || fail "kadrix said: $(cat "$XS_DIR/kadrix.log")"
}

# The done columns of the progress bar on the screen now: pixels of the fill colour in
# the bar's middle row, at X Y and W wide.
bar_fill() {
  import -window root -crop "${3}x1+${1}+${2}" -depth 8 rgb:- 2>/dev/null |
    od -An -v -tu1 -w3 | awk '$1 == 46 && $2 == 139 && $3 == 255 { n++ } END { print n + 0 }'
}

# A 10 MB picture to a server that reads 512 KiB/s, on loopback as the system sets it
# up: the bar shows only once the upload has run for 400 ms, grows on the frozen
# desktop with the busy cursor, never ahead of what the server has read by more than
# what its receive buffer may hold (the bar follows what the server has acknowledged),
# and is gone (the picture under it restored) once the reply has come.
case_progress() {
  setup
  local noise=$XS_DIR/noise.png
  convert -size "${W}x${H}" xc:gray +noise Random -depth 8 "$noise"
  xs_root_png "$noise"
  PATTERN=$noise
  xs_bg /usr/bin/python3 "$here/drip_server.py" "$XS_DIR/drip.port" "$XS_DIR/drip.log" slow
  for _ in $(seq 200); do [ -s "$XS_DIR/drip.port" ] && break; sleep 0.05; done
  local dport cross busy fills=() f last=-1 grew=0 end read total judged=0
  # What the server's receive buffer may hold, acknowledged but not yet read.
  local margin=$((512 * 1024))
  dport=$(cat "$XS_DIR/drip.port") || fail "the drip server did not start"
  settings "SendURL = \"http://127.0.0.1:$dport/sshots/load.php\"" "ProxyServer = \"direct\""
  start_kadrix
  xdotool mousemove 5 5 sleep 0.2
  cross=$("$KADRIX_CURSOR_IMAGE") || fail "no cursor image"
  # The drag, its release timed from just before it is sent: the program starts the
  # upload only after it, so no screenshot can show the bar before 400 ms from here.
  local t0 first_ms=''
  xdotool mousemove 0 0 sleep 0.1 mousedown 1 sleep 0.1 mousemove $((W / 2)) $((H / 2)) \
    sleep 0.05 mousemove $((W - 1)) $((H - 1)) sleep 0.1
  t0=$(date +%s%N)
  xdotool mouseup 1
  # The bar: inside the selection (the whole desktop) along its bottom edge; its
  # middle row holds the done part and the track.
  local bx=3 by=$((H - 5)) bw=$((W - 6))
  end=$((SECONDS + 60))
  while [ $SECONDS -le $end ] && ! xdotool search --onlyvisible --name '^Ошибка$' >/dev/null 2>&1; do
    f=$(bar_fill $bx $by $bw)
    if [ "$f" -gt 0 ]; then
      # The screenshot has been read by now: it was taken no later than this.
      [ -n "$first_ms" ] || first_ms=$((($(date +%s%N) - t0) / 1000000))
      # Read after the screenshot: the server cannot have had less when it was taken.
      read -r read total <"$XS_DIR/drip.log.read" 2>/dev/null || read=0 total=0
      fills+=("$f@$SECONDS:$read/$total")
      # Before the server has read the request's head, its share cannot be told.
      if [ "$total" -gt 0 ]; then
        judged=$((judged + 1))
        [ $((f * total)) -le $(((read + margin) * bw)) ] ||
          fail "the bar ($f of $bw columns) runs ahead of what the server has read (done columns@seconds:read/size): ${fills[*]}"
      fi
      [ "$f" -ge "$last" ] || fail "the bar shrank (done columns@seconds): ${fills[*]}"
      [ "$last" -ge 0 ] && [ "$f" -gt "$last" ] && grew=$((grew + 1))
      last=$f
      if [ -z "${busy:-}" ]; then
        busy=$("$KADRIX_CURSOR_IMAGE") || fail "no cursor image"
        [ "$busy" != "$cross" ] || fail "the cursor during the upload is the crosshair"
      fi
    fi
    sleep 0.3
  done

  [ "$grew" -ge 2 ] || fail "the bar did not grow on screen (done columns@seconds:read/size): ${fills[*]:-nothing}"
  [ "$judged" -ge 2 ] || fail "the bar was not seen against the server's share (done columns@seconds:read/size): ${fills[*]}"
  echo "the bar's done columns of $bw @seconds:server's read/size: ${fills[*]}"
  echo "the bar was first seen $first_ms ms after the release"
  [ "$first_ms" -ge 400 ] || fail "the bar showed $first_ms ms after the release, before its 400 ms"
  grep -q '^request' "$XS_DIR/drip.log" || fail "the request did not reach the server"
  # The reply (503) has come: its message is up and the bar is gone, the frozen
  # picture under it as it was.
  xdotool search --onlyvisible --name '^Ошибка$' >/dev/null 2>&1 || fail "no message box"
  cmp -s <(import -window root -crop "$((W - 4))x6+2+$((H - 8))" -depth 8 rgb:- 2>/dev/null) \
         <(convert "$noise" -crop "$((W - 4))x6+2+$((H - 8))" +repage -depth 8 rgb:-) ||
    fail "the bar is still on the screen after the reply"
  box_text "Ошибка"
  expect_eq "message" "Сервер вернул ошибку 503 HTTP/1.0 503 Service Unavailable" "$BOX_TEXT"
  wait_exit
  expect_kept 0 0 "$W" "$H"
}

# Escape closes as the right button does: before a drag, during one, and during an
# upload (which it abandons: nothing more is sent, nothing is shown or kept).
case_escape() {
  setup
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  local t0 ms how
  for how in before during; do
    start_kadrix
    xdotool mousemove 300 300
    [ "$how" = during ] && xdotool mousedown 1 mousemove 400 400 sleep 0.1 mousemove 500 450 sleep 0.1
    t0=$(date +%s%N)
    xdotool key Escape
    wait_exit 10
    ms=$((($(date +%s%N) - t0) / 1000000))
    [ "$how" = during ] && xdotool mouseup 1
    echo "kadrix ended $ms ms after Escape $how a drag"
    [ "$ms" -le 3000 ] || fail "kadrix took $ms ms to end after Escape $how a drag"
    expect_eq "exit status after Escape $how a drag" 0 "$KRC"
  done
  expect_nothing_sent

  xs_bg /usr/bin/python3 "$here/drip_server.py" "$XS_DIR/drip.port" "$XS_DIR/drip.log"
  for _ in $(seq 200); do [ -s "$XS_DIR/drip.port" ] && break; sleep 0.05; done
  local dport
  dport=$(cat "$XS_DIR/drip.port") || fail "the drip server did not start"
  settings "SendURL = \"http://127.0.0.1:$dport/sshots/load.php\"" "ProxyServer = \"direct\""
  start_kadrix
  drag 1 600 500 700 560
  for _ in $(seq 200); do grep -q '^request' "$XS_DIR/drip.log" 2>/dev/null && break; sleep 0.05; done
  grep -q '^request' "$XS_DIR/drip.log" || fail "the upload did not reach the server"
  kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before the reply"
  t0=$(date +%s%N)
  xdotool key Escape
  wait_exit 10
  ms=$((($(date +%s%N) - t0) / 1000000))
  echo "kadrix ended $ms ms after Escape during the upload"
  [ "$ms" -le 3000 ] || fail "kadrix took $ms ms to end after Escape during the upload"
  expect_eq "exit status" 0 "$KRC"
  expect_eq "server log" "$(printf 'connect\nrequest')" "$(sed 's/ .*//' "$XS_DIR/drip.log")"
  expect_eq "opened links" "" "$(xs_xdg_open_log)"
  expect_eq "clipboard" "" "$(clipboard)"
  expect_eq "kept pictures" "" "$(kept)"
  ! xdotool search --onlyvisible --name '^Ошибка$' >/dev/null 2>&1 || fail "a message box is up"
  ! grep -q . "$XS_DIR/kadrix.log" || fail "kadrix said: $(cat "$XS_DIR/kadrix.log")"
}

case_settings_first_run() {
  setup
  [ ! -e "$XDG_CONFIG_HOME" ] || fail "settings directory exists before the first run"
  start_kadrix
  xdotool mousemove 10 10 click 3
  wait_exit
  local expected
  expected=$(printf '%s\n' 'SendURL = "http://localhost/sshots/load.php"' 'SendLogin = ""' \
    'SendPwd = ""' 'ProxyServer = "auto"' 'ProxyLogin = ""' 'ProxyPwd = ""')
  expect_eq "values written on the first run" "$expected" "$(grep -v '^#' "$(CONF)")"
  expect_eq "file mode" 600 "$(stat -c %a "$(CONF)")"
  expect_eq "directory mode" 700 "$(stat -c %a "$XDG_CONFIG_HOME/Brenmoor")"
  # Every text survives a run: written back by the program in its own spelling (here
  # the file spells the name in small letters and "a" and "ü" as \u escapes).
  local odd='SendLogin = " a, b; #c = d %PATH% \\ \"q\" ü\t\u0001 "'
  settings "SendURL = \"$URL\"" 'sendlogin=" \u0061, b; #c = d %PATH% \\ \"q\" \u00fc\t\u0001 "'
  start_kadrix
  xdotool mousemove 10 10 click 3
  wait_exit
  grep -qxF "$odd" "$(CONF)" || fail "an odd text did not survive: $(cat "$(CONF)")"
}

start_keyring() {
  printf 'e2e-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
    fail "gnome-keyring-daemon did not start"
}

case_keyring() {
  export E2E_USER=anna E2E_PASSWORD='pä$$ "w0rd"'  # what the server accepts
  setup
  start_keyring
  # The server asks for Basic authentication; the password is written in plain text.
  settings "SendURL = \"http://127.0.0.1:$PORT/auth/sshots/load.php\"" \
    'SendLogin = "anna"' 'SendPwd = "pä$$ \"w0rd\""' 'ProxyServer = "direct"' \
    'ProxyPwd = "proxy secret"'
  start_kadrix
  xdotool mousemove 10 10 click 3
  wait_exit
  grep -qx 'SendPwd = <keyring>' "$(CONF)" && grep -qx 'ProxyPwd = <keyring>' "$(CONF)" ||
    fail "passwords not moved to the keyring: $(cat "$(CONF)")"
  ! grep -q 'w0rd\|proxy secret' "$(CONF)" || fail "a password is still in the file"
  expect_eq "keyring" "$E2E_PASSWORD" "$(secret-tool lookup application Kadrix name SendPwd)"
  # The next run reads it back from the keyring and the server accepts it.
  start_kadrix
  drag 1 600 100 640 130
  wait_exit
  expect_upload 600 100 41 31
}

# A keyring that asks for its password in a prompt that is never answered: the capture
# window is off the screen before the prompt is asked for, the wait is given up within
# the keyring's time budget, and the password stays as the user wrote it.
case_keyring_prompt() {
  setup
  local log=$XS_DIR/secrets.log end
  xs_bg /usr/bin/python3 "$here/prompting_secrets.py" "$log" \
    xdotool search --onlyvisible --name '^Form1$'
  end=$((SECONDS + 20))
  until grep -qx ready "$log" 2>/dev/null; do
    [ $SECONDS -le $end ] || fail "the Secret Service did not start"
    sleep 0.1
  done
  settings "SendURL = \"$URL\"" 'SendPwd = "typed secret"' 'ProxyServer = "direct"'
  start_kadrix
  xdotool mousemove 10 10 click 3
  wait_exit 40
  grep -qx prompt "$log" || fail "no prompt was asked for: $(cat "$log")"
  expect_eq "capture windows on screen at the prompt" "seen-at-prompt: " \
    "$(grep '^seen-at-prompt:' "$log" | head -n1)"
  grep -qx 'SendPwd = "typed secret"' "$(CONF)" || fail "the password was lost: $(cat "$(CONF)")"
  ! grep -q '<keyring>' "$(CONF)" || fail "marked as kept, but never stored: $(cat "$(CONF)")"
}

# No session bus at all: no keyring, and nothing started to provide one.
case_no_session_bus() {
  setup
  unset DBUS_SESSION_BUS_ADDRESS  # and there is no $XDG_RUNTIME_DIR/bus
  settings "SendURL = \"$URL\"" 'SendPwd = "typed secret"' 'ProxyServer = "direct"'
  KADRIX_E2E_MARK=$XS_DIR start_kadrix
  xdotool mousemove 10 10 click 3
  wait_exit 10
  grep -qx 'SendPwd = "typed secret"' "$(CONF)" || fail "the password was lost: $(cat "$(CONF)")"
  local f left=
  for f in $(grep -lzxF "KADRIX_E2E_MARK=$XS_DIR" /proc/[0-9]*/environ 2>/dev/null); do
    left+=" $(cat "${f%/environ}/comm" 2>/dev/null)"
  done
  [ -z "$left" ] || fail "left running:$left"
}

# A FIFO where the settings file should be: the start does not wait on it, the
# defaults are used, and nothing is written in its place.
case_settings_fifo() {
  setup
  mkdir -p "$XDG_CONFIG_HOME/Brenmoor"
  mkfifo "$(CONF)"
  start_kadrix
  xdotool mousemove 10 10 click 3
  wait_exit 10
  [ -p "$(CONF)" ] || fail "the FIFO was replaced"
  [ -z "$(ls -A "$XDG_CONFIG_HOME/Brenmoor" | grep -v '^Kadrix.conf$')" ] ||
    fail "files left beside it: $(ls -A "$XDG_CONFIG_HOME/Brenmoor")"
}

case_damaged_value() {
  setup
  settings "SendURL = \"$URL\"" 'ProxyServer = 3128'
  start_kadrix --box-first
  box_text "Kadrix"
  wait_grab
  expect_eq "error report" "Invalid data type for 'ProxyServer'" "$BOX_TEXT"
  xdotool mousemove 10 10 click 3
  wait_exit
  expect_nothing_sent
  grep -qx "SendURL = \"$URL\"" "$(CONF)" || fail "SendURL lost: $(cat "$(CONF)")"
  # The close after a damaged value writes nothing over the user's settings.
  grep -qx 'ProxyServer = 3128' "$(CONF)" || fail "damaged value overwritten: $(cat "$(CONF)")"
}

# The command line of the real program, without a display: the answers, their streams
# and exit statuses; nothing is captured.
case_command_line() {
  local dir out err rc row arg want_rc want_out want_err
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kadrix-cli.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$dir'" EXIT
  for row in "--help|0|Настройки: $dir/config/Brenmoor/Kadrix.conf|" \
             "-h|0|--settings  |" "--version|0|Kadrix |" \
             "--bogus|2||неизвестный параметр «--bogus»" "-x|2||Использование: kadrix" \
             "--settings|1||нет графического сеанса" \
             "--delay|2||для --delay нужно целое число секунд от 0 до 60" \
             "--delay=61|2||от 0 до 60, а не «61»"; do
    IFS='|' read -r arg want_rc want_out want_err <<<"$row"
    rc=0
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
      "$KADRIX" "$arg" >"$dir/out" 2>"$dir/err" || rc=$?
    out=$(cat "$dir/out") err=$(cat "$dir/err")
    expect_eq "$arg: exit status" "$want_rc" "$rc"
    if [ -n "$want_out" ]; then
      grep -qF -- "$want_out" <<<"$out" || fail "$arg: stdout [$out]"
      [ -z "$err" ] || fail "$arg: stderr [$err]"
    else
      grep -qF -- "$want_err" <<<"$err" || fail "$arg: stderr [$err]"
      [ -z "$out" ] || fail "$arg: stdout [$out]"
    fi
  done
  # Two arguments are one too many, whatever they are.
  rc=0; env -u DISPLAY "$KADRIX" --version --help >/dev/null 2>&1 || rc=$?
  expect_eq "two arguments: exit status" 2 "$rc"
  # None of these wrote settings.
  [ ! -e "$dir/config" ] || fail "the command line wrote settings: $(ls -R "$dir/config")"
}

# kadrix --delay 4: for those seconds the program shows nothing and holds neither the
# pointer nor the keyboard, so another window can be focused and the desktop changed;
# the picture is the desktop as it is once they are over.
case_delay() {
  setup
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  local t0 t1 other
  NEGATIVE=$XS_DIR/negative.png
  convert "$PATTERN" -negate "$NEGATIVE"
  xs_bg xmessage -geometry +2400+600 -title other "a window of another program"
  other=$(xs_wait_window '^other$' 30) || fail "no other window"
  t0=$(date +%s%N)
  "$KADRIX" --delay 4 >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  # Inside the delay once the program holds its instance lock, taken just before it
  # (read from the kernel's list: trying the lock would race with the program's own try).
  local end=$((SECONDS + 10))
  until grep -q "FLOCK .* $KPID " /proc/locks; do
    kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before its delay"
    [ $SECONDS -le $end ] || fail "kadrix took no instance lock within 10 s"
    sleep 0.05
  done
  xdotool windowfocus --sync "$other" || fail "another window cannot take the focus"
  expect_eq "focused window" "$other" "$(xdotool getwindowfocus)"
  local grabbed=0
  "$KADRIX_CURSOR_IMAGE" --grabbed >/dev/null || grabbed=$?
  expect_eq "pointer during the delay" 3 "$grabbed"
  xs_root_png "$NEGATIVE"
  expect_eq "capture windows during the delay" "" \
    "$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null || true)"
  kill -0 "$KPID" 2>/dev/null || fail "kadrix ended during the delay"
  xs_wait_window '^Form1$' 30 >/dev/null || fail "no capture window after the delay"
  t1=$(date +%s%N)
  [ $(((t1 - t0) / 1000000)) -ge 4000 ] ||
    fail "the capture window came $(((t1 - t0) / 1000000)) ms after the start, before the delay"
  wait_grab
  drag 1 1850 300 2149 449   # beside the other window, which is in the picture too
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  PATTERN=$NEGATIVE
  expect_upload 1850 300 300 150
}

# kadrix --shortcut on Xfce, against the real xfconfd on a private session bus: the key
# held by xfce4-screenshooter moves to kadrix (run by its absolute path), twice gives one
# binding, none gives everything back; a key it does not understand is status 2. On sway
# the line for its configuration is printed, and no file is written.
case_shortcut_xfce() {
  local dir rc out bus_pid before after q
  dir=$(mktemp -d "${TMPDIR:-/tmp}/kadrix-xfce.XXXXXX")
  export HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_CURRENT_DESKTOP=XFCE XDG_DATA_HOME=$dir/data
  out=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1) ||
    fail "no session bus"
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  bus_pid=$(sed -n 2p <<<"$out")
  # shellcheck disable=SC2064
  trap "for p in \$(pgrep -P $bus_pid); do kill \$p; done; kill $bus_pid; rm -rf '$dir'" EXIT
  q() { xfconf-query -c xfce4-keyboard-shortcuts "$@"; }
  q -p '/commands/custom/Print' -n -t string -s 'xfce4-screenshooter -f' || fail "xfconf does not answer"
  q -p '/commands/custom/<Alt>Print' -n -t string -s 'xfce4-screenshooter -w'
  q -p '/commands/custom/<Primary><Alt>t' -n -t string -s 'exo-open --launch TerminalEmulator'
  before=$(q -lv)
  local i
  for i in 1 2; do
    rc=0; out=$("$KADRIX" --shortcut Print 2>&1) || rc=$?
    expect_eq "--shortcut Print ($i): exit status ($out)" 0 "$rc"
  done
  grep -qF 'xfce4-screenshooter -f' <<<"$out" || fail "the taken key is not named: $out"
  expect_eq "Print's command" "$KADRIX" "$(q -p '/commands/custom/Print')"
  expect_eq "commands running kadrix" 1 "$(q -lv | grep -cF "$KADRIX")"
  expect_eq "Alt+Print's command" "xfce4-screenshooter -w" "$(q -p '/commands/custom/<Alt>Print')"
  # Another key: the first binding goes, Print is given back.
  rc=0; out=$("$KADRIX" --shortcut Ctrl+Alt+S 2>&1) || rc=$?
  expect_eq "--shortcut Ctrl+Alt+S: exit status ($out)" 0 "$rc"
  expect_eq "Ctrl+Alt+S's command" "$KADRIX" "$(q -p '/commands/custom/<Primary><Alt>s')"
  expect_eq "Print's command again" "xfce4-screenshooter -f" "$(q -p '/commands/custom/Print')"
  rc=0; out=$("$KADRIX" --shortcut none 2>&1) || rc=$?
  expect_eq "--shortcut none: exit status ($out)" 0 "$rc"
  after=$(q -lv)
  expect_eq "Xfce's shortcuts after none" "$before" "$after"
  [ ! -e "$XDG_CONFIG_HOME/Brenmoor/Kadrix-shortcut.conf" ] || fail "the record outlived none"
  rc=0; out=$("$KADRIX" --shortcut 'Ctrl+Nope+x' 2>&1) || rc=$?
  expect_eq "a key not understood: exit status" 2 "$rc"
  # sway: the line to add, nothing written.
  rc=0; out=$(XDG_CURRENT_DESKTOP=sway "$KADRIX" --shortcut Print 2>&1) || rc=$?
  expect_eq "sway: exit status" 0 "$rc"
  grep -qxF "    bindsym Print exec $KADRIX" <<<"$out" || fail "sway: no bindsym line in [$out]"
  grep -qF '~/.config/sway/config' <<<"$out" || fail "sway: where the line goes is not said: [$out]"
  [ ! -e "$XDG_CONFIG_HOME/sway" ] && [ ! -e "$XDG_CONFIG_HOME/Brenmoor/Kadrix-shortcut.conf" ] ||
    fail "sway: something was written: $(find "$XDG_CONFIG_HOME")"
}

# Polls the labels of the settings window until one holds TEXT (up to 30 s).
wait_label() {
  local title=$1 text=$2 end=$((SECONDS + 30)) out=
  while [ $SECONDS -le $end ]; do
    out=$("$here/atspi_form.py" "$title" labels) || fail "cannot read the window '$title'"
    grep -qF -- "$text" <<<"$out" && return 0
    kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before the window said [$text]"
    sleep 0.2
  done
  fail "the window never said [$text]; its labels: $out"
}

# The settings window's key on Xfce, against the real xfconfd on the session bus: a key
# not understood is refused before anything is saved; a typed key takes Print off
# xfce4-screenshooter as --shortcut does, and the window shows it next time; an empty
# field gives Xfce's shortcuts back. On sway the row is the line for its configuration.
case_settings_shortcut_xfce() {
  setup
  export XDG_CURRENT_DESKTOP=XFCE
  settings "SendURL = \"$URL\""
  local title="Kadrix — настройки" out before
  q() { xfconf-query -c xfce4-keyboard-shortcuts "$@"; }
  q -p '/commands/custom/Print' -n -t string -s 'xfce4-screenshooter -f' || fail "xfconf does not answer"
  before=$(q -lv)
  "$KADRIX" --settings >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  out=$("$here/atspi_form.py" "$title" fields) || fail "no settings window"
  grep -qxF "Клавиша для снимка=" <<<"$out" || fail "a key shown before any was bound: $out"
  "$here/atspi_form.py" "$title" "set=Логин=Пётр" "set=Клавиша для снимка=Ctrl+Nope+x" \
    "press=Сохранить" || fail "cannot operate the window"
  wait_label "$title" "Клавиша «Ctrl+Nope+x» не понята"
  ! grep -q SendLogin "$(CONF)" || fail "saved despite a key not understood: $(cat "$(CONF)")"
  expect_eq "Print's command after a key not understood" "xfce4-screenshooter -f" \
    "$(q -p '/commands/custom/Print')"
  "$here/atspi_form.py" "$title" "set=Клавиша для снимка=print" "press=Сохранить" ||
    fail "cannot operate the window"
  wait_exit
  grep -qxF 'SendLogin = "Пётр"' "$(CONF)" || fail "the login was not saved: $(cat "$(CONF)")"
  expect_eq "Print's command" "$KADRIX" "$(q -p '/commands/custom/Print')"
  expect_eq "commands running kadrix" 1 "$(q -lv | grep -cF "$KADRIX")"

  "$KADRIX" --settings >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  out=$("$here/atspi_form.py" "$title" fields) || fail "no settings window the second time"
  grep -qxF "Клавиша для снимка=Print" <<<"$out" || fail "the bound key is not shown: $out"
  "$here/atspi_form.py" "$title" "set=Клавиша для снимка=" "press=Сохранить" ||
    fail "cannot clear the key"
  wait_exit
  expect_eq "Xfce's shortcuts after the key was cleared" "$before" "$(q -lv)"
  [ ! -e "$XDG_CONFIG_HOME/Brenmoor/Kadrix-shortcut.conf" ] || fail "the record outlived the clearing"

  XDG_CURRENT_DESKTOP=sway "$KADRIX" --settings >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  wait_label "$title" "bindsym Print exec $KADRIX"
  out=$("$here/atspi_form.py" "$title" fields) || fail "no settings window on sway"
  ! grep -q "^Клавиша для снимка=" <<<"$out" || fail "sway: a field for the key: $out"
  "$here/atspi_form.py" "$title" "press=Отмена" || fail "no Cancel"
  wait_exit
  [ ! -e "$XDG_CONFIG_HOME/sway" ] || fail "sway: its configuration was written"
}

# kadrix --settings: every field set through AT-SPI and saved into the file and the
# keyring; a wrong address keeps the window open; a damaged value is shown with its
# error and stays as it was while untouched; a kept password is never shown.
case_settings_window() {
  setup
  start_keyring
  settings "# my note" "SendURL = \"$URL\"" 'ProxyLogin = [1, 2]'
  local title="Kadrix — настройки" out
  "$KADRIX" --settings >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  out=$("$here/atspi_form.py" "$title" labels fields) || fail "no settings window"
  grep -qxF "Адрес сервера=$URL" <<<"$out" || fail "address not shown: $out"
  grep -qF "Invalid data type for 'ProxyLogin'" <<<"$out" || fail "damaged value not shown: $out"

  out=$("$here/atspi_form.py" "$title" "set=Адрес сервера=ftp://127.0.0.1/x" "press=Сохранить" \
        sleep=0.5 labels) || fail "cannot operate the window"
  grep -qF "Адрес сервера должен быть ссылкой http:// или https://" <<<"$out" ||
    fail "wrong address accepted: $out"
  kill -0 "$KPID" 2>/dev/null || fail "the window closed on a wrong address"

  "$here/atspi_form.py" "$title" "set=Адрес сервера=http://127.0.0.1:$PORT/other/load.php" \
    "set=Логин=Пётр" "set=Пароль=w0rd \"x\"" "press=Этот прокси-сервер:" \
    "set=Прокси-сервер=proxy.lan" "set=Порт прокси-сервера=3128" \
    "set=Пароль прокси-сервера=proxy secret" "press=Сохранить" || fail "cannot fill the window"
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  local conf
  conf=$(cat "$(CONF)")
  for line in '# my note' "SendURL = \"http://127.0.0.1:$PORT/other/load.php\"" \
              'SendLogin = "Пётр"' 'SendPwd = <keyring>' 'ProxyServer = "proxy.lan:3128"' \
              'ProxyLogin = [1, 2]' 'ProxyPwd = <keyring>'; do
    grep -qxF "$line" <<<"$conf" || fail "no line [$line] in the settings: $conf"
  done
  ! grep -q 'w0rd\|proxy secret' <<<"$conf" || fail "a password is in the file"
  expect_eq "keyring SendPwd" 'w0rd "x"' "$(secret-tool lookup application Kadrix name SendPwd)"
  expect_eq "keyring ProxyPwd" "proxy secret" "$(secret-tool lookup application Kadrix name ProxyPwd)"

  # Again: the kept passwords are not shown; Cancel changes nothing.
  "$KADRIX" --settings >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  out=$("$here/atspi_form.py" "$title" fields) || fail "no settings window the second time"
  grep -qxF "Пароль=<0 chars>" <<<"$out" && grep -qxF "Прокси-сервер=proxy.lan" <<<"$out" ||
    fail "second look: $out"
  "$here/atspi_form.py" "$title" "set=Логин=nobody" "press=Отмена" || fail "no Cancel"
  wait_exit
  expect_eq "settings after Cancel" "$conf" "$(cat "$(CONF)")"
}

# kadrix --settings, its history tab: two captures listed newest first with time, link
# and size; copy puts a link on the clipboard (kept after the exit), open hands it to
# the browser; a deletion asked for and confirmed removes that picture from the server
# and marks the row, also the next time; a deletion the server refuses says so and
# changes nothing.
case_settings_history() {
  setup
  export XDG_STATE_HOME=$XS_DIR/state
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  local title="Kadrix — настройки" table="История загрузок" out links=() pics=() row rows rect
  for rect in "100 100 299 149" "400 300 409 309"; do
    start_kadrix
    # shellcheck disable=SC2086
    drag 1 $rect
    wait_exit
    expect_eq "capture's exit status" 0 "$KRC"
    pics+=("$(ls -t "$PICS"/*.png | head -n1)")
    links+=("$(clipboard)")
  done
  [ "${links[0]}" != "${links[1]}" ] && [ -n "${links[0]}" ] || fail "captures' links: ${links[*]}"
  : >"$XS_DIR/xdg-open.log"

  "$KADRIX" --settings >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  out=$("$here/atspi_form.py" "$title" "press=История" "rows=$table") || fail "no history tab: $out"
  mapfile -t rows <<<"$out"
  [ "${#rows[@]}" = 2 ] || fail "rows: [$out]"
  local when='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
  [[ "${rows[0]}" =~ ^$when\ \|\ ${links[1]//./\\.}\ \|\ 10\ ×\ 10,\ [0-9]+\ байт\ \|\ $ ]] ||
    fail "newest row: [${rows[0]}]"
  [[ "${rows[1]}" =~ ^$when\ \|\ ${links[0]//./\\.}\ \|\ 200\ ×\ 50,\ [0-9]+\ (байт|КБ)\ \|\ $ ]] ||
    fail "older row: [${rows[1]}]"

  "$here/atspi_form.py" "$title" "select=$table=1" "press=Копировать ссылку" "select=$table=0" \
    "press=Открыть" || fail "cannot copy or open"
  expect_eq "clipboard after copy" "${links[0]}" "$(clipboard)"
  local end=$((SECONDS + 10))
  until [ "$(xs_xdg_open_log)" = "$(printf 'argc=1\n%s' "${links[1]}")" ]; do
    [ $SECONDS -le $end ] || fail "opened links: [$(xs_xdg_open_log)]"
    sleep 0.1
  done

  # The older one taken back, after the question.
  "$here/atspi_form.py" "$title" "select=$table=1" "press=Удалить с сервера…" ||
    fail "cannot ask for the deletion"
  out=$("$here/atspi_form.py" "Kadrix — удаление" labels "press=Удалить") ||
    fail "no confirmation: $out"
  grep -qF "${links[0]}" <<<"$out" || fail "the question does not name the link: $out"
  out=$("$here/atspi_form.py" "$title" "wait=$table=1=3=удалено" labels "rows=$table") ||
    fail "the row was not marked: $out"
  grep -qxF "Снимок удалён с сервера." <<<"$out" || fail "no outcome shown: $out"
  [ ! -e "${pics[0]}" ] || fail "the picture is still stored"
  [ -e "${pics[1]}" ] || fail "the other picture went too"
  expect_eq "deleted link's status" 404 "$(xs_http_status "${links[0]}")"

  # The server no longer has the newer one (removed behind Kadrix's back): it says
  # so, and the row stays as it was.
  rm -f "${pics[1]}"
  "$here/atspi_form.py" "$title" "select=$table=0" "press=Удалить с сервера…" ||
    fail "cannot ask for the second deletion"
  "$here/atspi_form.py" "Kadrix — удаление" "press=Удалить" || fail "no second confirmation"
  end=$((SECONDS + 30))
  until out=$("$here/atspi_form.py" "$title" labels "rows=$table") &&
        grep -qF "Картинку не удалось удалить. Сервер вернул ошибку 404" <<<"$out"; do
    [ $SECONDS -le $end ] || fail "no refusal shown: $out"
    sleep 0.2
  done
  row=$(grep -F "${links[1]}" <<<"$out") || fail "the newer row is gone: $out"
  [[ "$row" == *" | " ]] || fail "a refused deletion marked the row: [$row]"
  "$here/atspi_form.py" "$title" "press=Отмена" || fail "no Cancel"
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  ! grep -qF -- "?delete=" "$XS_DIR/kadrix.log" || fail "a deletion address was logged"

  # The mark was kept.
  "$KADRIX" --settings >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  out=$("$here/atspi_form.py" "$title" "press=История" "rows=$table" "press=Отмена") ||
    fail "no history tab the second time: $out"
  grep -F "${links[0]}" <<<"$out" | grep -q ' | удалено$' || fail "second look: $out"
  wait_exit
  expect_eq "exit status" 0 "$KRC"
}

# A deletion the server takes and never answers: the window still answers meanwhile
# (the row says so, copy works), and closing it ends the request and the program at
# once; the upload stays listed as not taken back.
case_settings_history_cancel() {
  setup
  export XDG_STATE_HOME=$XS_DIR/state
  xs_bg /usr/bin/python3 "$here/drip_server.py" "$XS_DIR/drip.port" "$XS_DIR/drip.log"
  for _ in $(seq 200); do [ -s "$XS_DIR/drip.port" ] && break; sleep 0.05; done
  local dport title="Kadrix — настройки" table="История загрузок" out link
  dport=$(cat "$XS_DIR/drip.port") || fail "the drip server did not start"
  # An endpoint whose deletion addresses name the silent server.
  KADRIX_DELETE_URL=http://127.0.0.1:$dport/sshots/load.php start_server
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  drag 1 100 100 199 149
  wait_exit
  expect_eq "capture's exit status" 0 "$KRC"
  link=$(clipboard)

  "$KADRIX" --settings >>"$XS_DIR/kadrix.log" 2>&1 &
  KPID=$!
  "$here/atspi_form.py" "$title" "press=История" "select=$table=0" "press=Удалить с сервера…" ||
    fail "cannot ask for the deletion"
  "$here/atspi_form.py" "Kadrix — удаление" "press=Удалить" || fail "no confirmation"
  for _ in $(seq 200); do grep -q '^request' "$XS_DIR/drip.log" 2>/dev/null && break; sleep 0.05; done
  grep -q '^request' "$XS_DIR/drip.log" || fail "the deletion did not reach the server"
  xclip -selection clipboard </dev/null  # the clipboard emptied by another program
  out=$("$here/atspi_form.py" "$title" "rows=$table" labels "select=$table=0" \
        "press=Копировать ссылку") || fail "the window does not answer: $out"
  grep -qxF "Удаление с сервера…" <<<"$out" || fail "no note of the deletion: $out"
  grep -q ' | удаляется…$' <<<"$out" || fail "the row does not say so: $out"
  expect_eq "clipboard during the deletion" "$link" "$(clipboard)"
  "$here/atspi_form.py" "$title" "press=Отмена" || fail "no Cancel"
  wait_exit 10
  expect_eq "exit status" 0 "$KRC"
  out=$("$KADRIX" --history) || fail "--history failed: $out"
  [[ "$out" == *" $link" ]] || fail "--history after the cancelled deletion: [$out]"
}

start_squid() {
  SQUID_PORT=$(xs_free_port)
  SQUID_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kadrix-squid.XXXXXX")
  chmod 0755 "$SQUID_DIR"
  [ "$(id -u)" != 0 ] || chown proxy: "$SQUID_DIR"
  cat >"$SQUID_DIR/squid.conf" <<CONF
http_port 127.0.0.1:$SQUID_PORT
http_access allow all
cache deny all
pid_filename $SQUID_DIR/squid.pid
access_log stdio:$SQUID_DIR/access.log
cache_log $SQUID_DIR/cache.log
cache_store_log none
coredump_dir $SQUID_DIR
netdb_filename none
shutdown_lifetime 0 seconds
CONF
  xs_bg squid -N -f "$SQUID_DIR/squid.conf"
  xs_wait_port "$SQUID_PORT" || fail "nothing listens on port $SQUID_PORT"
}

# "auto" with a proxy script (libproxy's PAC runner) that answers
# "PROXY <refusing>; PROXY <squid>; DIRECT": the upload goes on past the refusing proxy
# to squid. Then the same script with the upload's host in no_proxy: straight to the
# server, squid sees nothing.
case_auto_proxy() {
  start_squid
  # The router's proxy script names them; nothing listens on the first.
  export E2E_SQUID_PORT=$SQUID_PORT E2E_REFUSING_PORT
  E2E_REFUSING_PORT=$(xs_free_port)
  setup
  trap 'xs_cleanup; rm -rf "$SQUID_DIR"' EXIT
  settings "SendURL = \"$URL\"" 'ProxyServer = "auto"'
  http_proxy=pac+http://127.0.0.1:$PORT/proxy.pac start_kadrix
  drag 1 2000 700 2100 800
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload 2000 700 101 101
  grep -q "POST $URL" "$SQUID_DIR/access.log" ||
    fail "the upload did not go through squid: $(cat "$SQUID_DIR/access.log")"

  fresh_run
  local through
  through=$(grep -c POST "$SQUID_DIR/access.log")
  settings "SendURL = \"$URL\"" 'ProxyServer = "auto"'
  no_proxy=127.0.0.1 http_proxy=pac+http://127.0.0.1:$PORT/proxy.pac start_kadrix
  drag 1 2000 700 2100 800
  wait_exit
  expect_eq "exit status of the bypassed run" 0 "$KRC"
  expect_upload 2000 700 101 101
  expect_eq "posts through squid" "$through" "$(grep -c POST "$SQUID_DIR/access.log")"
}

# A right click while the server drips its reply ends the program at once: the busy
# cursor is up meanwhile, nothing more is sent, nothing is shown or opened.
case_cancel_upload() {
  setup
  xs_bg /usr/bin/python3 "$here/drip_server.py" "$XS_DIR/drip.port" "$XS_DIR/drip.log"
  for _ in $(seq 200); do [ -s "$XS_DIR/drip.port" ] && break; sleep 0.05; done
  local dport cross busy t0 ms
  dport=$(cat "$XS_DIR/drip.port") || fail "the drip server did not start"
  settings "SendURL = \"http://127.0.0.1:$dport/sshots/load.php\"" "ProxyServer = \"direct\""
  start_kadrix
  xdotool mousemove 600 500 sleep 0.2
  cross=$("$KADRIX_CURSOR_IMAGE") || fail "no cursor image"
  drag 1 600 500 700 560
  for _ in $(seq 200); do grep -q '^request' "$XS_DIR/drip.log" 2>/dev/null && break; sleep 0.05; done
  grep -q '^request' "$XS_DIR/drip.log" || fail "the upload did not reach the server"
  for _ in $(seq 100); do
    busy=$("$KADRIX_CURSOR_IMAGE") || fail "no cursor image"
    [ "$busy" != "$cross" ] && break
    sleep 0.05
  done
  [ "$busy" != "$cross" ] || fail "the cursor during the upload is still the crosshair ($cross) after 5 s"
  kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before the reply"
  t0=$(date +%s%N)
  xdotool click 3
  wait_exit 10
  ms=$((($(date +%s%N) - t0) / 1000000))
  [ "$ms" -le 3000 ] || fail "kadrix took $ms ms to end after the right click"
  expect_eq "exit status" 0 "$KRC"
  sleep 1
  expect_eq "server log" "$(printf 'connect\nrequest')" "$(sed 's/ .*//' "$XS_DIR/drip.log")"
  expect_eq "opened links" "" "$(xs_xdg_open_log)"
  expect_eq "clipboard" "" "$(clipboard)"
  ! xdotool search --onlyvisible --name '^Ошибка$' >/dev/null 2>&1 || fail "a message box is up"
  ! grep -q . "$XS_DIR/kadrix.log" || fail "kadrix said: $(cat "$XS_DIR/kadrix.log")"
}

# A second Kadrix while one runs ends at once, silently; the first goes on.
case_second_instance() {
  setup
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  start_kadrix
  local rc=0 out t0 ms
  t0=$(date +%s%N)
  out=$(timeout 10 "$KADRIX" 2>&1) || rc=$?
  ms=$((($(date +%s%N) - t0) / 1000000))
  expect_eq "second instance's status" 0 "$rc"
  expect_eq "second instance's output" "" "$out"
  # It ends at once, before it opens the display: a few milliseconds, and 2000 ms for
  # starting a process on a loaded machine (a second instance that waited for the
  # first, or for anything else, runs into the 10 s timeout).
  echo "the second instance ended after $ms ms"
  [ "$ms" -le 2000 ] || fail "the second instance took $ms ms"
  expect_eq "capture windows" 1 "$(xdotool search --onlyvisible --name '^Form1$' | wc -l)"
  kill -0 "$KPID" 2>/dev/null || fail "the first instance has gone"
  xdotool mousemove 500 500 click 3
  wait_exit
  # Once the first has ended, the next one runs.
  start_kadrix
  xdotool mousemove 500 500 click 3
  wait_exit
  expect_eq "exit status" 0 "$KRC"
}

# Without a display: status 1 and one line on standard error that names the reason.
case_no_display() {
  local display rc
  NODISPLAY_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kadrix-nodisplay.XXXXXX")
  trap 'rm -rf "$NODISPLAY_DIR"' EXIT
  local dir=$NODISPLAY_DIR
  export HOME=$dir XDG_RUNTIME_DIR=$dir/run XDG_CONFIG_HOME=$dir/config
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  for display in unset :4077; do
    rc=0
    if [ "$display" = unset ]; then
      (unset DISPLAY WAYLAND_DISPLAY; exec "$KADRIX") >"$dir/out" 2>"$dir/err" || rc=$?
    else
      (unset WAYLAND_DISPLAY; DISPLAY=$display exec "$KADRIX") >"$dir/out" 2>"$dir/err" || rc=$?
    fi
    expect_eq "status with DISPLAY $display" 1 "$rc"
    expect_eq "standard output with DISPLAY $display" "" "$(cat "$dir/out")"
    expect_eq "lines on standard error with DISPLAY $display" 1 "$(wc -l <"$dir/err")"
    grep -q 'DISPLAY' "$dir/err" || fail "the reason is not given: $(cat "$dir/err")"
  done
}

# The settings directory on a full file system: one report at the close, then the
# program ends, and the file keeps its contents.
case_full_disk() {
  if [ -z "${KADRIX_E2E_OWN_MOUNTS:-}" ]; then
    KADRIX_E2E_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$0" full_disk
  fi
  setup
  trap 'umount "$XDG_CONFIG_HOME" 2>/dev/null; xs_cleanup' EXIT
  mkdir -p "$XDG_CONFIG_HOME"
  mount -t tmpfs -o size=256k,mode=0700 kadrix-full "$XDG_CONFIG_HOME" || fail "cannot mount a tmpfs"
  settings "# mine" "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  cp "$(CONF)" "$XS_DIR/conf.before"
  dd if=/dev/zero of="$XDG_CONFIG_HOME/filler" bs=1k 2>/dev/null || true
  start_kadrix
  xdotool mousemove 500 500 click 3
  box_text "Kadrix"
  [[ "$BOX_TEXT" =~ ^Failed\ to\ set\ data\ for\ \'[A-Za-z]+\'$ ]] || fail "report: [$BOX_TEXT]"
  wait_exit 10
  expect_eq "exit status" 0 "$KRC"
  cmp -s "$XS_DIR/conf.before" "$(CONF)" || fail "the settings file changed: $(cat "$(CONF)")"
  expect_eq "files beside the settings" "Kadrix.conf" "$(ls -A "$XDG_CONFIG_HOME/Brenmoor")"
}

# An endpoint deployed elsewhere (the server package's test): a capture uploaded to
# KADRIX_E2E_URL with the login KADRIX_E2E_LOGIN and password KADRIX_E2E_PASSWORD; the
# one new picture in the store KADRIX_E2E_STORE is the desktop's rectangle, and its
# link, KADRIX_E2E_LINKS + its name, is on the clipboard and was opened.
case_deployed_endpoint() {
  : "${KADRIX_E2E_URL:?} ${KADRIX_E2E_LOGIN:?} ${KADRIX_E2E_PASSWORD:?} ${KADRIX_E2E_STORE:?} ${KADRIX_E2E_LINKS:?}"
  setup
  PICS=$KADRIX_E2E_STORE
  local before png
  before=$(stored)
  settings "SendURL = \"$KADRIX_E2E_URL\"" "SendLogin = \"$KADRIX_E2E_LOGIN\"" \
    "SendPwd = \"$KADRIX_E2E_PASSWORD\"" "ProxyServer = \"direct\""
  start_kadrix
  drag 1 1850 400 2010 520
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  png=$(comm -13 <(printf '%s\n' "$before") <(stored) | sed '/^$/d')
  [ "$(wc -l <<<"$png")" = 1 ] && [ -n "$png" ] || fail "expected one new picture, got [$png]"
  pngcheck -q "$png" >/dev/null || fail "stored picture is not a valid PNG"
  cmp -s <(convert "$png" -depth 8 rgb:-) \
         <(convert "$PATTERN" -crop "161x121+1850+400" +repage -depth 8 rgb:-) ||
    fail "the picture differs from the desktop"
  expect_eq "clipboard after exit" "$KADRIX_E2E_LINKS$(basename "$png")" "$(clipboard)"
  expect_eq "opened links" "$(printf 'argc=1\n%s' "$KADRIX_E2E_LINKS$(basename "$png")")" \
    "$(xs_xdg_open_log)"
}

declare -F "case_${1:-}" >/dev/null || { echo "usage: $0 CASE" >&2; exit 2; }
"case_$1"
echo "PASS: $1"
