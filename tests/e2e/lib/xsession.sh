# shellcheck shell=bash
# xsession.sh: a private X session for end-to-end tests. Source it from bash:
#
#   . tests/e2e/lib/xsession.sh
#   xs_start 1920 1080                 # Xvfb on a free display; exports DISPLAY
#   xs_monitors 1280x1024+0+0 1920x1080+1280+0   # RandR monitors (first = primary)
#   xs_pattern 3200 1080 "$XS_DIR/p.png"         # a known picture ...
#   xs_root_png "$XS_DIR/p.png"                  # ... drawn on the root window
#   xs_dbus                            # a private D-Bus session bus (optional)
#   xs_fake_xdg_open                   # a recording xdg-open first on PATH
#   ...
#   (everything started here is stopped by the EXIT trap, or by xs_cleanup)
#
# Functions (all return non-zero with a message on stderr on failure):
#   xs_start W H [DEPTH]    Start Xvfb (-displayfd, -nolisten tcp, -noreset) with one
#                           screen of W x H x DEPTH (default 24) and wait until it takes
#                           connections. Exports DISPLAY, XS_DISPLAY, XS_XVFB_PID and
#                           XS_DIR (a private temporary directory, removed on cleanup).
#                           Installs an EXIT trap that calls xs_cleanup; a test that sets
#                           its own EXIT trap must call xs_cleanup from it.
#   xs_monitors GEOM...     Replace the RandR monitors by one per GEOM (WxH+X+Y, X/Y may
#                           be negative as +-N). The first is attached to the screen's
#                           output (primary), the rest to none. Xvfb shows content in
#                           areas no monitor covers and lets the pointer go there.
#   xs_pattern W H FILE     Write an RGB PNG whose pixel (x, y) is
#                           R = x & 255, G = y & 255, B = ((x >> 8) & 15) << 4 | ((y >> 8) & 15),
#                           unique for x, y < 4096 (see xs_pattern_pixel).
#   xs_pattern_pixel X Y    Print that pixel as "R G B".
#   xs_root_png FILE        Make FILE the root window's background (imagemagick `display`)
#                           and check that it arrived.
#   xs_pixel X Y [WINDOW]   Print the pixel at (X, Y) of WINDOW (default root) as "R G B".
#   xs_dbus                 Start a private session bus; exports DBUS_SESSION_BUS_ADDRESS.
#   xs_fake_xdg_open        Put a fake xdg-open first on PATH. Each call appends to
#                           $XS_DIR/xdg-open.log one record: a line "argc=N", then each
#                           argument on its own line. xs_xdg_open_log prints the log.
#   xs_wait_window NAME [SECONDS]
#                           Wait (default 10 s) for a window whose name matches NAME
#                           (xdotool search --name) and print its id.
#   xs_wait_gone NAME [SECONDS]  Wait until no window matches NAME.
#   xs_bg CMD...            Run CMD in the background and have cleanup stop it; prints
#                           nothing, sets XS_LAST_PID.
#   xs_cleanup              Stop everything started here and remove XS_DIR.
#   xs_log FILE...          Register logs whose ends xs_evidence prints; a command that
#                           ends the script through `set -e` is reported (command, file,
#                           line) with that evidence by an ERR trap set here.
#   xs_free_port            Print a TCP port free on 127.0.0.1.
#   xs_refused_port         Print a TCP port on 127.0.0.1 that refuses connections for as
#                           long as this script runs (held bound, never listening, so
#                           that no server started meanwhile can take it).
#   xs_wait_port PORT       Wait up to 10 s for a listener on 127.0.0.1:PORT.
#   xs_http_status URL      Print the HTTP status of a GET of URL, straight to the server
#                           (no proxy), within 30 s.
#
# Needs: Xvfb, xrandr (x11-xserver-utils), xdotool, imagemagick, /usr/bin/python3,
# dbus-daemon (dbus) for xs_dbus.

XS_PIDS=()
XS_LOGS=()

xs_die() { echo "xsession: $*" >&2; return 1; }

# xs_log FILE...: logs whose ends a failing test prints as its evidence (xs_evidence).
xs_log() { XS_LOGS+=("$@"); }
xs_evidence() {
  local f
  for f in "${XS_LOGS[@]}"; do
    [ -s "$f" ] || continue
    echo "--- $f (its last 40 lines)" >&2
    tail -n 40 "$f" >&2
  done
}

# xs_stuck PID: what a process that did not end is doing -- each thread's state and
# kernel wait, its children, and every thread's stack (gdb, when installed) -- for a
# failure's message.
xs_stuck() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || { echo "(process $pid has ended)"; return 0; }
  echo "--- process $pid: threads (state, kernel wait), then its children"
  ps -L -o tid=,stat=,wchan:32=,comm= -p "$pid" 2>&1
  ps -o pid=,stat=,etime=,args= --ppid "$pid" 2>&1
  if command -v gdb >/dev/null; then
    echo "--- process $pid: stacks"
    timeout 60 gdb -p "$pid" -batch -nx -ex "thread apply all bt 25" 2>&1 |
      grep -E '^(Thread|#)' | head -n 200
  fi
}

# A script that `set -e` ends says which command failed and where, with the evidence.
# (Only where -e is in force: a command substitution's own failures are its caller's.)
xs_on_error() {
  local rc=$?
  [[ $- == *e* ]] || return 0
  local i where="${BASH_SOURCE[1]:-?}:${BASH_LINENO[0]}"
  for ((i = 1; i < ${#FUNCNAME[@]} - 1; i++)); do
    where+=" in ${FUNCNAME[$i]}, called from ${BASH_SOURCE[$i + 1]##*/}:${BASH_LINENO[$i]}"
  done
  echo "FAIL: '$BASH_COMMAND' exited with status $rc at $where" >&2
  xs_evidence
}
set -E
trap xs_on_error ERR

# xs_http_status URL: the HTTP status of a GET of URL, asked with no proxy.
xs_http_status() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, urllib.error, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
try:
    print(opener.open(sys.argv[1], timeout=30).status)
except urllib.error.HTTPError as e:
    print(e.code)
PY
}

# xs_free_port: a TCP port free on 127.0.0.1 at the moment.
xs_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# xs_refused_port: a port that refuses connections. A free port can be taken by a
# server that another test starts a moment later; this one is held bound (without
# SO_REUSEADDR, not listening) by a small process that ends with the script ($$).
xs_refused_port() {
  /usr/bin/python3 -c '
import os, socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
if os.fork():
    os._exit(0)
null = os.open(os.devnull, os.O_RDWR)
for fd in (0, 1, 2):
    os.dup2(null, fd)
while True:
    try:
        os.kill(int(sys.argv[1]), 0)
    except OSError:
        break
    time.sleep(0.5)
' "$$"
}

# xs_wait_port PORT: waits up to 10 s until something listens on 127.0.0.1:PORT.
xs_wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  xs_die "nothing listens on port $1"
}

xs_cleanup() {
  local i pid
  for ((i = ${#XS_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${XS_PIDS[$i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${XS_PIDS[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  XS_PIDS=()
  if [ -n "${XS_DIR:-}" ] && [ -d "$XS_DIR" ]; then rm -rf "$XS_DIR"; fi
  XS_DIR=
}

xs_bg() {
  "$@" &
  XS_LAST_PID=$!
  XS_PIDS+=("$XS_LAST_PID")
}

xs_start() {
  local w=${1:?width} h=${2:?height} depth=${3:-24}
  XS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/xsession.XXXXXX") || return 1
  export XS_DIR
  trap xs_cleanup EXIT
  local fifo=$XS_DIR/displayfd
  : >"$fifo"
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "${w}x${h}x${depth}" \
       3>"$fifo" >"$XS_DIR/xvfb.log" 2>&1 &
  XS_XVFB_PID=$!
  XS_PIDS+=("$XS_XVFB_PID")
  xs_log "$XS_DIR/xvfb.log"
  local n=
  for _ in $(seq 100); do
    n=$(tr -dc 0-9 <"$fifo")
    [ -n "$n" ] && break
    kill -0 "$XS_XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$n" ] || { cat "$XS_DIR/xvfb.log" >&2; xs_die "Xvfb did not start"; return 1; }
  export DISPLAY=:$n XS_DISPLAY=:$n XS_XVFB_PID
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  xs_die "display $DISPLAY does not answer"
}

xs_monitors() {
  [ $# -ge 1 ] || { xs_die "xs_monitors: no monitor"; return 1; }
  local i=0 g w h x y out
  # Drop the monitors we may have set before.
  local name
  for name in $(xrandr --listmonitors | sed -n 's/^ *[0-9]*: [+*]*\(KX[0-9]*\) .*/\1/p'); do
    xrandr --delmonitor "$name" >/dev/null 2>&1
  done
  for g in "$@"; do
    [[ $g =~ ^([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+)$ ]] || { xs_die "bad geometry $g"; return 1; }
    w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
    out=none; [ $i = 0 ] && out=screen
    # ~96 dpi: 1 mm = 3.78 px.
    xrandr --setmonitor "KX$i" "$w/$((w * 100 / 378))x$h/$((h * 100 / 378))+$x+$y" "$out" \
      >/dev/null || { xs_die "xrandr --setmonitor $g failed"; return 1; }
    i=$((i + 1))
  done
  [ "$(xrandr --listmonitors | sed -n 's/^Monitors: //p')" = "$#" ] ||
    { xrandr --listmonitors >&2; xs_die "monitors not as asked"; return 1; }
}

xs_pattern() {
  /usr/bin/python3 - "$@" <<'PY'
import struct, sys, zlib
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rows = bytearray()
for y in range(h):
    rows.append(0)
    yb = (y >> 8) & 15
    g = y & 255
    for x in range(w):
        rows += bytes((x & 255, g, (((x >> 8) & 15) << 4) | yb))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
PY
}

xs_pattern_pixel() {
  local x=$1 y=$2
  echo "$((x & 255)) $((y & 255)) $(((((x >> 8) & 15) << 4) | ((y >> 8) & 15)))"
}

xs_pixel() {
  local x=$1 y=$2 win=${3:-root}
  import -window "$win" -crop "1x1+$x+$y" -depth 8 rgb:- 2>/dev/null |
    od -An -tu1 | awk '{print $1, $2, $3}'
}

xs_root_png() {
  local f=${1:?png file}
  display -window root "$f" >/dev/null 2>&1 || true
  # `display` returns before the server has drawn everything; a round trip settles it.
  xdpyinfo >/dev/null 2>&1
  local got
  got=$(xs_pixel 0 0)
  [ -n "$got" ] || { xs_die "root not readable"; return 1; }
}

xs_dbus() {
  local out
  out=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1) ||
    { xs_die "dbus-daemon failed"; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  XS_PIDS+=("$(sed -n 2p <<<"$out")")
  export DBUS_SESSION_BUS_ADDRESS
}

xs_fake_xdg_open() {
  mkdir -p "$XS_DIR/bin"
  cat >"$XS_DIR/bin/xdg-open" <<SH
#!/bin/sh
{ echo "argc=\$#"; for a in "\$@"; do printf '%s\n' "\$a"; done; } >>"$XS_DIR/xdg-open.log"
SH
  chmod +x "$XS_DIR/bin/xdg-open"
  : >"$XS_DIR/xdg-open.log"
  export PATH="$XS_DIR/bin:$PATH"
}

xs_xdg_open_log() { cat "$XS_DIR/xdg-open.log"; }

xs_wait_window() {
  local name=$1 secs=${2:-10} id
  local end=$((SECONDS + secs))
  while [ $SECONDS -le $end ]; do
    id=$(xdotool search --name "$name" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  xs_die "no window named $name after ${secs}s"
}

xs_wait_gone() {
  local name=$1 secs=${2:-10}
  local end=$((SECONDS + secs))
  while [ $SECONDS -le $end ]; do
    xdotool search --name "$name" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  xs_die "window $name still there after ${secs}s"
}
