#!/usr/bin/env bash
# End-to-end tests of the whole program on headless GNOME Shell and on headless KWin
# (KDE Plasma's compositor), beside the sway cases of ../wayland: the real kadrix on its
# Wayland desktop, the desktop's own screenshot portal (xdg-desktop-portal-gnome or
# -kde), the real upload endpoint under `php -S`, the real clipboard (wl-paste). One
# session per desktop serves every check, run by run.
# Usage: kadrix_desktop_e2e.sh gnome|kde [animations|shortcut]   (gnome animations: the
#   GNOME case on a shell that animates as on a GPU desktop, so that the portal answers
#   after its flash, which the frozen desktop must not show; kde shortcut: the key bound
#   through kglobalaccel, in a KWin with its global shortcuts on)
#   (KADRIX: the program; PATTERN_WINDOW, KWIN_POINTER: the test tools; KADRIX_SRC: the
#   sources). Exit status 77 (skipped) only when the desktop is not installed.
#
# The screen is shown a known pattern by pattern_window (one full-screen window per
# output) and read back through the portal (portal_grab.py); the pointer is driven
# through mutter's remote desktop API on GNOME (gnome_pointer.py) and KWin's fake
# input protocol on KDE (kwin_pointer), the desktops' dialogs through AT-SPI.
set -Eeuo pipefail
here=$(cd "$(dirname "$0")" && pwd)
desktop=${1:-} mode=${2:-}
: "${KADRIX:?path of the kadrix program}" "${PATTERN_WINDOW:?path of pattern_window}"
src=${KADRIX_SRC:-$(cd "$here/../../.." && pwd)}
# shellcheck source=../wayland/wlsession.sh
. "$src/tests/e2e/wayland/wlsession.sh"
# shellcheck source=../lib/xsession.sh
. "$src/tests/e2e/lib/xsession.sh"  # the free port and its wait only

# A missing desktop skips, unless the test command (which installs it) asks for all.
skip() {
  echo "SKIP: $1"
  [ -z "${KADRIX_REQUIRE_ALL:-}" ] || exit 1
  exit 77
}
case "$desktop" in
  gnome)
    for p in gnome-shell /usr/libexec/xdg-desktop-portal-gnome; do
      command -v "$p" >/dev/null || skip "$p is not installed"
    done ;;
  kde)
    : "${KWIN_POINTER:?path of kwin_pointer}"
    for p in kwin_wayland /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde; do
      command -v "$p" >/dev/null || skip "$p is not installed"
    done ;;
  *) echo "usage: $0 gnome|kde" >&2; exit 2 ;;
esac
case "$desktop.$mode" in
  gnome.|kde.|gnome.animations|kde.shortcut) ;;
  *) echo "usage: $0 gnome|kde  or  $0 gnome animations  or  $0 kde shortcut" >&2; exit 2 ;;
esac
ws_isolate "$0" "$@"

# shellcheck source=desktop_session.sh
. "$here/desktop_session.sh"

# expect_frozen [X Y W H]: with the pattern's windows gone, the screen still shows the
# pattern, pixel for pixel (outside the box, where given): kadrix's frozen desktop.
# The box leaves out the live pointer, which the portal's picture of the screen holds.
# Polls, as the windows show a moment after the picture. With DIRECT=1 (KDE) kadrix
# has its picture from KWin: its windows are awaited, and the portal was not asked.
expect_frozen() {
  if [ "${DIRECT:-0}" = 1 ]; then
    wait_for "kadrix's windows on every output" 30 kadrix_shown
    expect_eq "the portal's answers to kadrix" "$ANSWERS_BEFORE" "$(responses)"
  else
    wait_for "answer of the portal to kadrix" 30 kadrix_answered
    # On a shell that animates, the answer came once the flash had faded.
    if [ "${DS_ANIMATIONS:-off}" = on ]; then
      flashed() { [ "$(flashes)" -gt "$FLASHES_BEFORE" ]; }
      wait_for "flash of the shell for kadrix's screenshot (kadrix-animations flash-done)" 5 flashed
    fi
  fi
  hide_pattern
  local shot=$USER_DIR/screen.png end=$((SECONDS + 20)) why=''
  while :; do
    kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before showing the frozen desktop"
    if grab "$shot" 2>"$WS_DIR/grab.err"; then
      why=$(/usr/bin/python3 "$here/same_pixels.py" "$shot" "$SCREEN" "$@" 2>&1) && return 0
    else
      why=$(cat "$WS_DIR/grab.err")
    fi
    [ $SECONDS -le $end ] || break
    sleep 0.3
  done
  cp "$shot" "$WS_DIR/user/last-screen.png" 2>/dev/null || true
  fail "the screen does not show the frozen desktop: $why"
}

# Waits for kadrix to end by itself; its exit status in KRC, which must be 0 (what
# the program ends with after a link, a message or a cancel: a crash on its way out
# fails every case here).
wait_exit() {
  local end=$((SECONDS + 30))
  while kill -0 "$KPID" 2>/dev/null; do
    if [ $SECONDS -gt $end ]; then
      local stuck
      stuck=$(xs_stuck "$KPID")
      kill "$KPID"
      fail "kadrix did not exit
$stuck"
    fi
    sleep 0.1
  done
  KRC=0
  wait "$KPID" || KRC=$?
  [ "$KRC" = 0 ] || fail "kadrix ended with exit status $KRC"
}

# drag BUTTON X1 Y1 X2 Y2: press at the first point, move to the second in steps, release.
drag() {
  local b=$1 x1=$2 y1=$3 x2=$4 y2=$5 i steps=()
  for i in 1 2 3; do
    steps+=(move $((x1 + (x2 - x1) * i / 4)) $((y1 + (y2 - y1) * i / 4)) sleep 50)
  done
  pointer move "$x1" "$y1" sleep 100 down "$b" sleep 100 "${steps[@]}" move "$x2" "$y2" \
    sleep 100 up "$b"
}

clipboard() { ws_as wl-paste -n 2>/dev/null || true; }
stored() { find "$PICS" -name '*.png' | sort; }
opened() { cat "$USER_DIR/xdg-open.log"; }
posts() { grep -c 'POST' "$WS_DIR/php.log" || true; }
fresh_run() {  # forget the previous run's picture, link and requests
  rm -f "$PICS"/*.png
  : >"$USER_DIR/xdg-open.log"
  POSTS_BEFORE=$(posts)
}

# expect_upload X Y W H: the one stored picture is the layout's rectangle, the link is
# on the clipboard after kadrix's exit and was opened, once.
expect_upload() {
  local x=$1 y=$2 w=$3 h=$4 png link
  png=$(stored)
  [ "$(wc -l <<<"$png")" = 1 ] && [ -n "$png" ] || fail "expected one stored picture, got [$png]"
  pngcheck -q "$png" >/dev/null || fail "stored picture is not a valid PNG"
  convert "$LAYOUT" -crop "${w}x$h+$x+$y" +repage "$WS_DIR/expected.png"
  /usr/bin/python3 "$here/same_pixels.py" "$png" "$WS_DIR/expected.png" 2>"$WS_DIR/cmp.err" ||
    fail "the stored picture differs from the desktop at ${w}x$h+$x+$y: $(cat "$WS_DIR/cmp.err")"
  link=http://127.0.0.1:$PORT/sshots/pics/$(basename "$png")
  expect_eq "clipboard after exit" "$link" "$(clipboard)"
  expect_eq "opened links" "$(printf 'argc=1\n%s' "$link")" "$(opened)"
}

expect_nothing_sent() {
  expect_eq "stored pictures" "" "$(stored)"
  expect_eq "opened links" "" "$(opened)"
  [ "$(posts)" = "$POSTS_BEFORE" ] || fail "something was posted: $(cat "$WS_DIR/php.log")"
}

permission() {  # ARGS: the PermissionStore method and its arguments
  ws_as gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method "org.freedesktop.impl.portal.PermissionStore.$1" "${@:2}" >/dev/null
}

# The drag from the first output into the second, the link after exit; then the right
# button. BOX: where the pointer may be in the picture (KWin draws it there), or empty.
drag_and_right_button() {
  local x1 y1 x2 y2 first_w
  first_w=$(awk 'NR == 1 {print $3}' <<<"$OUTPUTS")
  step="drag across the outputs"
  fresh_run
  start_kadrix
  expect_frozen "${BOX[@]}"
  x1=$((first_w - 90)) y1=300 x2=$((first_w + 70)) y2=420
  drag left "$x1" "$y1" "$x2" "$y2"
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload "$x1" "$y1" $((x2 - x1 + 1)) $((y2 - y1 + 1))

  step="right button"
  fresh_run
  start_kadrix
  expect_frozen "${BOX[@]}"
  pointer move 500 200 sleep 50 down right sleep 50 up right
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  step="right button during a drag"
  start_kadrix
  expect_frozen "${BOX[@]}"
  pointer move 300 300 sleep 100 down left sleep 100 move 400 400 sleep 100 \
    move $((first_w + 50)) 450 sleep 100 down right sleep 100 up right up left
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_nothing_sent
}

# box_has_keyboard TITLE: kadrix's box TITLE is the active window (AT-SPI reads its
# state), so that a key goes to it.
box_has_keyboard() {
  ws_as /usr/bin/python3 "$WS_DIR/app/atspi_text.py" --active "$1" 30 >/dev/null \
    2>"$WS_DIR/atspi.err" || fail "the box $1 never had the keyboard: $(cat "$WS_DIR/atspi.err")"
}

# click_box_button TITLE LABEL (GNOME): a click of the pointer on the button LABEL of
# kadrix's box TITLE. Where GNOME Shell has the box (its frame, as window_log/ logs it)
# holds Qt's own title bar and borders around the window's content: the borders are
# as wide at the sides as at the bottom, the title bar is the rest of the height. The
# button's place in the content is AT-SPI's.
click_box_button() {
  local at frame ax ay cw ch fx fy fw fh side top
  at=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_button.py" --pid "$KPID" --window "$2" 30 \
    2>"$WS_DIR/atspi.err") || fail "no button $2 in kadrix's box: $(cat "$WS_DIR/atspi.err")"
  read -r ax ay cw ch <<<"$at"
  frame=$(grep -o "kadrix-e2e window [0-9]* pid $KPID [a-z-]* monitor [0-9-]* [0-9-]*,[0-9-]* [0-9]*x[0-9]* fullscreen false title $1\$" \
    "$WS_DIR/compositor.log" | tail -n 1 | awk '{print $9, $10}' | tr ',x' '  ')
  read -r fx fy fw fh <<<"$frame"
  [ -n "${fh:-}" ] || fail "GNOME Shell logged no frame of kadrix's box $1"
  side=$(((fw - cw) / 2)) top=$((fh - ch - (fw - cw) / 2))
  pointer move $((fx + side + ax)) $((fy + top + ay)) sleep 100 down left sleep 50 up left
}

# expect_box_over_frozen: the screen shows the frozen desktop everywhere but in one
# rectangle of a message box's size (KWin's pointer box aside): the box is over it.
# Polls, as the box shows a moment after AT-SPI can read it.
expect_box_over_frozen() {
  local shot=$USER_DIR/box-screen.png end=$((SECONDS + 20)) why=''
  while :; do
    if grab "$shot" 2>"$WS_DIR/grab.err"; then
      why=$(/usr/bin/python3 - "$shot" "$SCREEN" "${BOX[@]}" <<'PY'
import subprocess, sys
def pixels(path):
    w, h = map(int, subprocess.run(["identify", "-format", "%w %h", path], check=True,
                                   capture_output=True, text=True).stdout.split())
    return w, h, subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                                capture_output=True).stdout
wa, ha, a = pixels(sys.argv[1])
wb, hb, b = pixels(sys.argv[2])
if (wa, ha) != (wb, hb):
    sys.exit(f"sizes differ: {wa}x{ha} and {wb}x{hb}")
skip = tuple(map(int, sys.argv[3:7])) if len(sys.argv) > 6 else (0, 0, 0, 0)
xs, ys = [], []
for y in range(ha):
    row = slice(y * wa * 3, (y + 1) * wa * 3)
    if a[row] == b[row]:
        continue
    for x in range(wa):
        i = (y * wa + x) * 3
        if a[i:i + 3] != b[i:i + 3] and not (skip[0] <= x < skip[0] + skip[2] and
                                             skip[1] <= y < skip[1] + skip[3]):
            xs.append(x)
            ys.append(y)
if not xs:
    sys.exit("the screen is the frozen desktop alone: no box over it")
w, h = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
if not (150 <= w <= 900 and 60 <= h <= 600):
    sys.exit(f"what differs from the frozen desktop is {w}x{h} at {min(xs)},{min(ys)}, not a box")
PY
) && return 0
    else
      why=$(cat "$WS_DIR/grab.err")
    fi
    [ $SECONDS -le $end ] || break
    sleep 0.3
  done
  cp "$shot" "$WS_DIR/user/last-screen.png" 2>/dev/null || true
  fail "no message box over the frozen desktop: $why"
}

# A refused connection: the message box over the frozen desktop has the keyboard;
# Return closes it (on GNOME a click on its button); kadrix ends (status 0), nothing
# sent.
refused_message() {
  step="a refused connection's message"
  fresh_run
  settings "SendURL = \"http://127.0.0.1:$(xs_refused_port)/sshots/load.php\"" \
    "ProxyServer = \"direct\""
  start_kadrix
  expect_frozen "${BOX[@]}"
  drag left 100 100 160 140
  local text
  text=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_text.py" Ошибка 30) ||
    fail "no message box readable through AT-SPI"
  expect_eq "message" "Не удалось соединиться с сервером." "$text"
  expect_box_over_frozen
  box_has_keyboard Ошибка
  # GNOME's Return is the permission message's: here its button is clicked.
  if [ "$desktop" = gnome ]; then
    click_box_button Ошибка ОК
  else
    pointer key Return
  fi
  wait_exit
  expect_nothing_sent
  # The picture that was not sent is kept, the one file of the program's folder.
  local kept
  kept=$(find "$HOME/Pictures/Kadrix" -type f 2>/dev/null)
  [[ $(wc -l <<<"$kept") = 1 && $kept == */kadrix-*.png ]] || fail "kept pictures: [$kept]"
  rm -f "$kept"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
}

question_shown() {
  ws_as /usr/bin/python3 "$WS_DIR/app/atspi_button.py" Deny 1 >/dev/null 2>&1
}

# answer BUTTON: answers GNOME's question whether programs may take screenshots with a
# click on BUTTON, found through AT-SPI, until the portal answers kadrix. (AT-SPI may
# still list the buttons of the question before, gone by now: a click there misses, and
# the next try finds the new ones.)
answer() {
  local at end=$((SECONDS + 60)) until
  while :; do
    at=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_button.py" "$1" 30 2>"$WS_DIR/atspi.err") ||
      fail "no button $1 in the permission question: $(cat "$WS_DIR/atspi.err")"
    # shellcheck disable=SC2086  # "X Y"
    pointer move $at sleep 100 down left sleep 50 up left
    until=$((SECONDS + 3))
    while [ $SECONDS -le $until ]; do
      kadrix_answered 2>/dev/null && return 0
      sleep 0.1
    done
    [ $SECONDS -le $end ] || fail "the click on $1 at $at did not answer the question"
  done
}

# GNOME Shell logs where each window is (window_log/), for a step that fails.
ds_before_compositor() {
  [ "$desktop" != gnome ] || ds_gnome_extension kadrix-e2e@kadrix "$here/window_log"
}

case_gnome() {
  session
  # The first screenshot asks whether programs may take screenshots. "Deny": a clear
  # message and nothing sent.
  step="permission denied"
  fresh_run
  start_kadrix
  # Escape: the question's own key for "Deny".
  wait_for "permission question" 30 question_shown
  pointer key Escape
  wait_for "answer of the portal to kadrix" 30 kadrix_answered
  local text
  text=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_text.py" Kadrix 30) ||
    fail "no message box readable through AT-SPI"
  expect_eq "message" "Система не дала снять экран. Разрешите программе делать снимки экрана (в GNOME: Настройки, Конфиденциальность) и повторите." "$text"
  # It has the keyboard, as the desktop gives it: Return closes it.
  box_has_keyboard Kadrix
  pointer key Return
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_nothing_sent

  # Asked again after the answer is forgotten: "Allow". The frozen desktop and the
  # upload are the pattern, without the dialog (a drag over the middle of the first
  # output, where it was).
  step="permission allowed"
  permission DeletePermission screenshot screenshot ''
  fresh_run
  start_kadrix
  answer Allow
  BOX=()
  expect_frozen
  local first_w
  first_w=$(awk 'NR == 1 {print $3}' <<<"$OUTPUTS")
  drag left 200 150 $((first_w + 40)) 560
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload 200 150 $((first_w + 40 - 200 + 1)) 411

  # Allowed for good now: no question any more.
  drag_and_right_button
  refused_message
  # The key, once: on the shell as the other cases run it.
  [ "${DS_ANIMATIONS:-off}" = on ] || shortcut_key
}

# The same on a shell that animates: the portal answers each screenshot after its
# flash, windows and the question's dialog grow and fade in, and the frozen desktop is
# still the pattern, pixel for pixel (no trace of the flash's white).
case_gnome_animations() {
  DS_ANIMATIONS=on
  case_gnome
}

# kglobalaccel's keys of ACTION of COMPONENT ("[16777225]": Print).
kde_keys() {
  ws_as gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    --method org.kde.KGlobalAccel.shortcut "['$1','$2','','']" | tr -d '(),'
}

# press_until KEY WHAT TEST...: presses KEY (again every 2 s, for at most 30 s) until
# TEST succeeds; WHAT is what the press is to do, for the failure.
press_until() {
  local key=$1 what=$2 end=$((SECONDS + 30)) until
  shift 2
  until "$@"; do
    [ $SECONDS -le $end ] || fail "$key did not $what in 30 s"
    pointer key "$key"
    until=$((SECONDS + 2))
    while ! "$@" && [ $SECONDS -le $until ]; do sleep 0.1; done
  done
}

# Whether a kadrix of the session's user runs; KPID: one of them.
kadrix_runs() { KPID=$(pgrep -u "$WS_UID" -x "$(basename "$KADRIX_RUN")" | head -n1) && [ -n "$KPID" ]; }

# kadrix --shortcut KEY, which must end with status 0.
set_shortcut() {
  local rc=0 out
  out=$("${WS_AS[@]}" "$KADRIX_RUN" --shortcut "$1" 2>&1) || rc=$?
  expect_eq "--shortcut $1: exit status ($out)" 0 "$rc"
}

# Print, pressed until a kadrix runs (the desktop takes the key once it has read the
# change; a press while kadrix starts ends in its single-instance check), shows the
# frozen desktop; the right button ends it, and nothing is sent. The desktop started
# it, not we: its end is waited for, but it has no exit status for us.
print_starts_kadrix() {
  fresh_run
  before_kadrix
  press_until Print "start kadrix" kadrix_runs
  expect_frozen "${BOX[@]}"
  pointer move 500 200 sleep 50 down right sleep 50 up right
  local end=$((SECONDS + 30))
  while kill -0 "$KPID" 2>/dev/null; do
    [ $SECONDS -le $end ] || fail "kadrix started by the key did not exit"
    sleep 0.1
  done
  expect_nothing_sent
}

# KDE: kadrix --shortcut Print, twice, with Spectacle (a stand-in by its desktop file)
# holding Print: the key moves to kadrix.desktop's launch action in kglobalaccel, and
# Print pressed through KWin's fake input starts kadrix, whose frozen desktop appears.
# After --shortcut none Spectacle has Print again and gets it, and kadrix is not run.
kde_shortcut_key() {
  step="the key (KDE)"
  local spectacle=org.kde.spectacle.desktop
  printf '[Desktop Entry]\nType=Application\nName=Spectacle\nExec=/usr/bin/touch %s\nNoDisplay=true\n' \
    "$USER_DIR/spectacle-pressed" >"$XDG_DATA_HOME/applications/$spectacle"
  ws_as gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    --method org.kde.KGlobalAccel.doRegister "['$spectacle','_launch','Spectacle','Spectacle']" >/dev/null
  ws_as gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    --method org.kde.KGlobalAccel.setShortcut "['$spectacle','_launch','Spectacle','Spectacle']" \
    "[16777225]" 6 >/dev/null
  expect_eq "Spectacle's key before" "[16777225]" "$(kde_keys "$spectacle" _launch)"
  set_shortcut Print
  set_shortcut Print
  expect_eq "Spectacle's key" "@ai []" "$(kde_keys "$spectacle" _launch)"
  expect_eq "kadrix's key" "[16777225]" "$(kde_keys kadrix.desktop _launch)"
  print_starts_kadrix

  step="the key given back (KDE)"
  set_shortcut none
  expect_eq "Spectacle's key after none" "[16777225]" "$(kde_keys "$spectacle" _launch)"
  expect_eq "kadrix's key after none" "@ai []" "$(kde_keys kadrix.desktop _launch)"
  press_until Print "reach Spectacle after --shortcut none" test -e "$USER_DIR/spectacle-pressed"
  expect_eq "kadrix after Print" "" "$(pgrep -u "$WS_UID" -x "$(basename "$KADRIX_RUN")" || true)"
}

# kadrix --shortcut Print, twice: one custom keybinding of gnome-settings-daemon's media
# keys (running in the session as on a GNOME desktop), GNOME Shell's screenshot UI off
# the key; Print starts kadrix, whose frozen desktop appears. After --shortcut none the
# settings are as before, and Print opens GNOME's own screenshot UI again, not kadrix.
shortcut_key() {
  step="the key"
  local before after
  dconf_now() { ws_as dconf dump /org/gnome/; }
  before=$(dconf_now)
  ws_bg /usr/libexec/gsd-media-keys >"$WS_DIR/gsd-media-keys.log" 2>&1
  wait_for "gnome-settings-daemon's media keys" 30 on_bus org.gnome.SettingsDaemon.MediaKeys
  set_shortcut Print
  set_shortcut Print
  expect_eq "custom keybindings" \
    "['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/kadrix/']" \
    "$(ws_as gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings)"
  local custom=org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/kadrix/
  expect_eq "the binding's command" "'$KADRIX_RUN'" "$(ws_as gsettings get "$custom" command)"
  expect_eq "the binding's key" "'Print'" "$(ws_as gsettings get "$custom" binding)"
  expect_eq "GNOME's screenshot UI keys" "@as []" \
    "$(ws_as gsettings get org.gnome.shell.keybindings show-screenshot-ui)"

  print_starts_kadrix

  step="the key given back"
  set_shortcut none
  after=$(dconf_now)
  expect_eq "GNOME's settings after --shortcut none" "$before" "$after"
  # Print is GNOME's own again: its screenshot UI opens, and no kadrix runs.
  local opened_before
  opened_before=$(grep -c 'kadrix-e2e screenshot-ui true' "$WS_DIR/compositor.log" || true)
  ui_opened() { [ "$(grep -c 'kadrix-e2e screenshot-ui true' "$WS_DIR/compositor.log" || true)" -gt "$opened_before" ]; }
  press_until Print "open GNOME's screenshot UI after --shortcut none" ui_opened
  expect_eq "kadrix after Print" "" "$(pgrep -u "$WS_UID" -x "$(basename "$KADRIX_RUN")" || true)"
  pointer key Escape
}

case_kde() {
  session
  if [ "${DS_GLOBAL_SHORTCUTS:-0}" = 1 ]; then
    BOX=($((LAYOUT_W - 64)) $((LAYOUT_H - 64)) 64 64) DIRECT=1
    kde_shortcut_key
    return
  fi
  # KWin gives kadrix the picture itself (the session's desktop file grants the build
  # its screenshot interface), without the pointer: the whole desktop is selected and
  # uploaded, and equals the pattern everywhere, where the pointer stood at the launch
  # too. (The screen read back through the portal has the live pointer there: that box
  # is left out of the look at the frozen screen only.)
  DIRECT=1
  step="the whole desktop from KWin"
  fresh_run
  start_kadrix 500 300
  BOX=(468 268 64 64)
  expect_frozen "${BOX[@]}"
  drag left 0 0 $((LAYOUT_W - 1)) $((LAYOUT_H - 1))
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  local png
  png=$(stored)
  [ "$(wc -l <<<"$png")" = 1 ] && [ -n "$png" ] || fail "expected one stored picture, got [$png]"
  /usr/bin/python3 "$here/same_pixels.py" "$png" "$SCREEN" 2>"$WS_DIR/cmp.err" ||
    fail "the uploaded desktop differs from the screen: $(cat "$WS_DIR/cmp.err")"
  # The pointer waits in the bottom right corner, away from every selection.
  BOX=($((LAYOUT_W - 64)) $((LAYOUT_H - 64)) 64 64)
  drag_and_right_button
  expect_eq "pictures folder" "" "$(ls -A "$HOME/Pictures" 2>/dev/null)"


  # A copy of the build that no desktop file names: KWin refuses it, and the picture
  # comes through the portal (with the pointer, which waits in the corner again).
  step="a copy KWin refuses: the portal"
  DIRECT=0
  local unlisted=$WS_DIR/unlisted
  mkdir -p "$unlisted" && cp -r "$WS_DIR/app/bin" "$WS_DIR/app/lib" "$unlisted/"
  KADRIX_RUN=$unlisted/bin/$(basename "$KADRIX")
  rmdir "$HOME/Pictures"  # (the test's own reads of the screen made it)
  fresh_run
  start_kadrix
  expect_frozen "${BOX[@]}"
  drag left 300 200 700 500
  wait_exit
  expect_eq "exit status" 0 "$KRC"
  expect_upload 300 200 401 301
  # No pictures folder before: kadrix makes the one KDE's portal writes into; the
  # portal's picture was deleted once read.
  [ -d "$HOME/Pictures" ] || fail "no pictures folder after the portal's run"
  expect_eq "the portal's pictures left" "" "$(find "$HOME/Pictures" -type f)"
  refused_message
}

# The key through kglobalaccel, in a KWin with its global shortcuts on.
case_kde_shortcut() {
  DS_GLOBAL_SHORTCUTS=1
  case_kde
}

"case_$desktop${mode:+_$mode}"
echo "PASS: $desktop${mode:+ ($mode)}"
