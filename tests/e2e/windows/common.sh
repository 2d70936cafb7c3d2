# shellcheck shell=bash
# Shared steps of the Windows end-to-end tests: kadrix.exe under Wine on Xvfb.
#   . common.sh KADRIX_EXE
# Gives: an X session (tests/e2e/lib/xsession.sh), a Wine prefix of its own for the
# e2e tests (created once, reset per test), the upload server on loopback, and
# helpers to drive the program.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
KADRIX_EXE=$(readlink -f "${1:?kadrix.exe}")
# shellcheck source=../lib/xsession.sh
. "$ROOT/tests/e2e/lib/xsession.sh"

export WINEPREFIX=${KADRIX_E2E_WINEPREFIX:-$(dirname "$(dirname "$(dirname "$KADRIX_EXE")")")/wine-prefix-e2e}
export KADRIX_WINEPREFIX=$WINEPREFIX
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export LANG=C.UTF-8 LC_ALL=C.UTF-8  # Cyrillic arguments of `wine reg` arrive intact
WINESERVER=/usr/lib/wine/wineserver
KEY='HKCU\Software\Brenmoor\Kadrix'

# Stops every process of the prefix and waits until its registry is on disk.
win_kill() { $WINESERVER -k 2>/dev/null || true; $WINESERVER -w 2>/dev/null || true; }
fail() { echo "FAIL: $*" >&2; xs_evidence; exit 1; }
wreg() { wine reg "$@" >/dev/null 2>&1; }

# Starts the X session with the given monitors (first = primary) and prepares the
# prefix: Wine's monitors from RandR's monitor list, no Kadrix key, no proxy settings,
# the Pictures known folder in the test's directory ($PICTURES, the kept pictures in
# $KEPT: the prefix links Pictures to $HOME, which is no test's to fill or clear).
win_start() {
  local w=$1 h=$2; shift 2
  xs_start "$w" "$h"
  xs_log "$XS_DIR/kadrix.out" "$XS_DIR/php.log"
  xs_monitors "$@"
  # The cursor probe, and the bare root window's cursor (see win_wait_viewable).
  g++ -O1 -o "$XS_DIR/cursor_image" "$ROOT/tests/e2e/kadrix/cursor_image.cpp" -lX11 -lXfixes ||
    fail "cannot build the cursor probe"
  ROOT_CURSOR=$("$XS_DIR/cursor_image") || fail "no cursor image on the bare root"
  # wine-run.sh creates the prefix once (wineboot), under a lock.
  DISPLAY= "$ROOT/cmake/wine-run.sh" hostname.exe >/dev/null 2>&1 || true
  [ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix at $WINEPREFIX"
  win_kill
  wreg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f
  wreg delete "$KEY" /f || true
  wreg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' /f || true
  PICTURES=$XS_DIR/Pictures KEPT=$XS_DIR/Pictures/Kadrix
  mkdir -p "$PICTURES"
  wreg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v 'My Pictures' /t REG_SZ /d "Z:${PICTURES//\//\\}" /f ||
    fail "cannot point the Pictures folder at $PICTURES"
  win_kill
  # One idle process keeps the prefix alive: Wine drops the clipboard when the last
  # process of the prefix exits.
  xs_fake_xdg_open
  mkfifo "$XS_DIR/idle"
  xs_bg sh -c "exec wine cmd.exe <'$XS_DIR/idle' >/dev/null 2>&1"
  exec 8<>"$XS_DIR/idle"
  trap win_cleanup EXIT
  local end=$((SECONDS + 30))
  until pgrep -f -u "$(id -u)" 'cmd.exe' >/dev/null; do
    [ $SECONDS -le $end ] || fail "the prefix's idle process (wine cmd.exe) did not start in 30 s"
    sleep 0.1
  done
}

win_cleanup() {
  exec 8>&- 2>/dev/null || true
  win_kill
  xs_cleanup
}

# The upload server: php -S on a free loopback port; sets URL and PICS.
win_server() {
  PICS=$XS_DIR/pics
  mkdir -p "$PICS"
  local port
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  KADRIX_STORE_DIR=$PICS KADRIX_BASE_URL="http://127.0.0.1:$port/pics/" \
    xs_bg php -S "127.0.0.1:$port" -t "$ROOT/server" >"$XS_DIR/php.log" 2>&1
  xs_wait_port "$port" || fail "the upload server does not listen on port $port"
  URL="http://127.0.0.1:$port/sshots/load.php"
}

# Writes a REG_SZ setting.
win_set() { wreg add "$KEY" /v "$1" /t REG_SZ /d "$2" /f; }

# Starts kadrix.exe in the background (KADRIX_PID) and waits for its window (WIN_ID).
win_run() {
  wine "$KADRIX_EXE" >"$XS_DIR/kadrix.out" 2>&1 &
  KADRIX_PID=$!
  XS_PIDS+=("$KADRIX_PID")
  WIN_ID=$(xs_wait_window '^Form1$' 30) || fail "the capture window did not appear"
  win_wait_viewable
}

# Waits until the capture window is on the screen and takes input: viewable, and its
# own cursor (not the bare root's) under the pointer, which Wine shows only once the
# window has handled a mouse move. Leaves the pointer near the window's top left
# corner and the capture window's cursor in WIN_CURSOR.
win_wait_viewable() {
  local end=$((SECONDS + 10)) x y
  until xwininfo -id "$WIN_ID" 2>/dev/null | grep -q 'IsViewable'; do
    [ $SECONDS -le $end ] ||
      fail "the capture window was not shown in 10 s: $(xwininfo -id "$WIN_ID" 2>&1 | grep -E 'Map State|rror')"
    sleep 0.1
  done
  read -r x y < <(xwininfo -id "$WIN_ID" |
    awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x + 8, y + 8}')
  end=$((SECONDS + 10))
  while :; do
    xdotool mousemove "$x" "$y" sleep 0.05 mousemove "$((x + 1))" "$((y + 1))"
    WIN_CURSOR=$("$XS_DIR/cursor_image") || fail "no cursor image"
    [ "$WIN_CURSOR" != "$ROOT_CURSOR" ] && return 0
    [ $SECONDS -le $end ] ||
      fail "the capture window did not take the pointer in 10 s (the cursor is the bare root's, $WIN_CURSOR)"
    sleep 0.1
  done
}

# win_wait_pixels WHAT X Y "R G B" [X Y "R G B"]...: polls the screen until each pixel
# shows its colour, for up to 5 s; else fails with WHAT and every pixel that differs.
win_wait_pixels() {
  local what=$1; shift
  local end=$((SECONDS + 5)) i bad got
  local -a p=("$@")
  while :; do
    bad=
    for ((i = 0; i < ${#p[@]}; i += 3)); do
      got=$(xs_pixel "${p[i]}" "${p[i + 1]}")
      [ "$got" = "${p[i + 2]}" ] || bad+=" (${p[i]},${p[i + 1]}) is '$got', not '${p[i + 2]}';"
    done
    [ -z "$bad" ] && return 0
    if [ $SECONDS -gt $end ]; then
      kill -0 "${KADRIX_PID:-0}" 2>/dev/null || bad+=" kadrix.exe is no longer running;"
      fail "$what, after 5 s:$bad"
    fi
    sleep 0.1
  done
}

# win_wait_cursor_not WHAT CURSOR...: polls until the cursor under the pointer is none
# of the given ones (cursor_image fingerprints), for up to 5 s, and sets CURSOR to it;
# else fails with WHAT.
win_wait_cursor_not() {
  local what=$1; shift
  local end=$((SECONDS + 5)) cursor c same
  while :; do
    cursor=$("$XS_DIR/cursor_image") || fail "no cursor image"
    same=
    for c in "$@"; do [ "$cursor" = "$c" ] && same=1; done
    [ -z "$same" ] && { CURSOR=$cursor; return 0; }
    [ $SECONDS -le $end ] || fail "$what: the cursor is still $cursor after 5 s"
    sleep 0.1
  done
}

# The drip server (tests/e2e/kadrix/drip_server.py; "slow" for its slow mode) on
# loopback: sets DRIP_PORT and DRIP_LOG.
win_drip_server() {
  DRIP_LOG=$XS_DIR/drip.log
  xs_bg /usr/bin/python3 "$ROOT/tests/e2e/kadrix/drip_server.py" "$XS_DIR/drip.port" "$DRIP_LOG" "$@"
  local end=$((SECONDS + 10))
  until [ -s "$XS_DIR/drip.port" ]; do
    [ $SECONDS -le $end ] || fail "the drip server did not start in 10 s"
    sleep 0.05
  done
  DRIP_PORT=$(cat "$XS_DIR/drip.port")
  xs_log "$DRIP_LOG"
}

# Waits up to 10 s until a whole request has reached the drip server.
win_drip_wait_request() {
  local end=$((SECONDS + 10))
  until grep -q '^request' "$DRIP_LOG" 2>/dev/null; do
    [ $SECONDS -le $end ] || fail "the upload did not reach the server in 10 s: $(cat "$DRIP_LOG" 2>&1)"
    sleep 0.05
  done
}

# Sets DRIP_RECORD to the drip server's record of the program's connections and
# requests ("connect request ..."), once every connection made so far has been taken:
# a probe connection of ours joins the server's queue behind them, and its own line
# (the last "connect") is left out.
win_drip_record() {
  local before end=$((SECONDS + 10))
  before=$(grep -c '^connect' "$DRIP_LOG" 2>/dev/null || true)
  (exec 3<>"/dev/tcp/127.0.0.1/$DRIP_PORT") 2>/dev/null || fail "cannot reach the drip server"
  until [ "$(grep -c '^connect' "$DRIP_LOG" 2>/dev/null || true)" -gt "${before:-0}" ]; do
    [ $SECONDS -le $end ] || fail "the drip server did not take the probe connection in 10 s"
    sleep 0.05
  done
  DRIP_RECORD=$(sed 's/ .*//' "$DRIP_LOG" | tac | sed '0,/^connect$/{/^connect$/d}' | tac | paste -sd' ')
}

# The bound on "ends at once" under Wine (Escape, the right button, a second instance),
# in milliseconds: the program itself ends in a few milliseconds, but Wine takes its
# process and windows away in about 2 s on an idle machine here; three times that holds
# with every core busy and still tells an end at once from the network's 30 s limits.
WIN_AT_ONCE_MS=6000

# win_wait_exit [SECS [STATUS]]: kadrix.exe ends within SECS seconds (default 30) with
# exit status STATUS (default 0: a link delivered, a message closed, a cancel), that of
# the wine process that ran it (KADRIX_RC); "checked" where the caller reads KADRIX_RC
# itself. A crash on the way out fails here.
win_wait_exit() {
  local secs=${1:-30} want=${2:-0} end=$((SECONDS + ${1:-30}))
  while kill -0 "$KADRIX_PID" 2>/dev/null; do
    [ $SECONDS -le $end ] || fail "kadrix.exe still running after ${secs}s"
    sleep 0.1
  done
  KADRIX_RC=0
  wait "$KADRIX_PID" || KADRIX_RC=$?
  [ "$want" = checked ] || [ "$KADRIX_RC" = "$want" ] ||
    fail "kadrix.exe ended with exit status $KADRIX_RC, expected $want"
}

# A drag with button B from (X1, Y1) to (X2, Y2), in root coordinates.
win_drag() {
  local b=$1 x1=$2 y1=$3 x2=$4 y2=$5
  xdotool mousemove "$x1" "$y1"; sleep 0.2
  xdotool mousedown "$b"; sleep 0.2
  xdotool mousemove "$(((x1 + x2) / 2))" "$(((y1 + y2) / 2))"; sleep 0.1
  xdotool mousemove "$x2" "$y2"
  # The release only once the outline has reached the drag's end (its bottom-right
  # corner is one pixel inside): the program has then taken every move before it, so
  # the selection it ends is the one the caller asked for, however slow the machine.
  win_wait_pixels "the outline of the drag to ($x2,$y2)" $((x2 - 1)) $((y2 - 1)) "255 255 255"
  xdotool mouseup "$b"
}

# The text of the message box titled TITLE (default "Ошибка"), read with the +msgbox
# channel is not available here, so it is closed and its text taken from the trace
# file: see win_run_traced. Closes the box with Return.
win_close_box() {
  local title=${1:-Ошибка} id
  id=$(xs_wait_window "^$title\$" 30) || fail "no message box '$title' after 30 s; $(win_state)"
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowactivate "$id" 2>/dev/null || true
  sleep 0.2
  xdotool key --window "$id" Return
}

# What a failing wait found: whether kadrix.exe runs, and the windows on the screen.
win_state() {
  local running=ended
  [ -n "${KADRIX_PID:-}" ] && kill -0 "$KADRIX_PID" 2>/dev/null && running=running
  echo "kadrix.exe $running; windows shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
}

# Value of the registry export of the Kadrix key, as UTF-8 text.
win_export() {
  local f="$XS_DIR/export.reg"
  rm -f "$f"
  wine reg export "$KEY" "Z:${f//\//\\}" /y >/dev/null 2>&1 || true
  [ -f "$f" ] && iconv -f UTF-16LE -t UTF-8 "$f" | tr -d '\r'
}

# Starts kadrix.exe with the message-box trace on (texts of its boxes in
# $XS_DIR/kadrix.out; with WIN_TRACE_DEBUGSTR=1 its debugger output too) and waits for
# its window.
# With --no-wait it does not wait for the window to be shown (a box comes first).
win_run_traced() {
  WINEDEBUG=-all,+msgbox${WIN_TRACE_DEBUGSTR:+,+debugstr} wine "$KADRIX_EXE" >"$XS_DIR/kadrix.out" 2>&1 &
  KADRIX_PID=$!
  XS_PIDS+=("$KADRIX_PID")
  [ "${1:-}" = --no-wait ] && return 0
  WIN_ID=$(xs_wait_window '^Form1$' 30) || fail "the capture window did not appear"
  win_wait_viewable
}

# The texts of the message boxes shown so far, one a line, in UTF-8.
win_messages() {
  /usr/bin/python3 - "$XS_DIR/kadrix.out" <<'PY'
import re, sys
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.search(r'MSGBOX_OnInit L"(.*)"\s*$', line)
    if m:
        print(re.sub(r'\\([0-9a-fA-F]{4})', lambda h: chr(int(h.group(1), 16)), m.group(1)))
PY
}

# One run that ends in a message box: drag, expect box TITLE with text TEXT, close it,
# expect the program to end.
win_expect_box() {
  local title=$1 text=$2
  win_close_box "$title"
  # Wine's trace of the box may reach the file a moment after the box.
  local got end=$((SECONDS + 10))
  until got=$(win_messages | tail -n1); [ "$got" = "$text" ]; do
    [ $SECONDS -le $end ] || fail "box text '$got', expected '$text'"
    sleep 0.1
  done
}
