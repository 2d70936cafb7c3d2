#!/usr/bin/env bash
# Launch to frozen desktop on screen, measured by the X server's MapNotify (launch_watch),
# side by side with bare_freeze (the least an Xlib program can do for the same: a
# server-side pixmap of the root as the background of an override-redirect window)
# and, with OTHERS=1 (the default), flameshot gui and maim -s, at 1920x1080, 3840x2160
# and two 3840x2160 monitors. kadrix and bare_freeze are started in turns, run by run,
# so that both meet the same load; their ratio is printed.
# Run by hand:  [OTHERS=0] bench/launch/run.sh BUILD_DIR [RUNS]
# (BUILD_DIR configured with -DKADRIX_BENCH=ON; with OTHERS=1 installs flameshot and
# maim if missing.)
# For flameshot and maim "paint" is when the middle of their window first differs from
# the desktop (they draw over it); the Kadrix window shows the frozen picture as its
# background, which the server paints while mapping it, so "map" is its figure.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-15}
OTHERS=${OTHERS:-1}
. "$HERE/../../tests/e2e/lib/xsession.sh"

need=()
if [ "$OTHERS" = 1 ]; then
  command -v flameshot >/dev/null || need+=(flameshot)
  command -v maim >/dev/null || need+=(maim)
fi
if [ ${#need[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi

WATCH=$BUILD/bin/launch_watch
DRIVER=$BUILD/bin/desktop_driver
KADRIX=$BUILD/bin/kadrix
BARE=$BUILD/bin/bare_freeze

median() { sort -n | awk '{v[NR]=$1} END{if(NR==0){print "-"; exit} print (NR%2)? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# measure NAME FIELD WATCH-ARGS...: prints the median of FIELD (map|paint) over RUNS.
measure() {
  local name=$1 field=$2; shift 2
  local out
  out=$("$WATCH" --runs "$RUNS" "$@" 2>/dev/null || true)
  local m timeouts
  m=$(awk -v f="$field" '{for(i=1;i<NF;i++) if($i==f && $(i+1) >= 0) print $(i+1)}' <<<"$out" | median)
  timeouts=$(grep -c timeout <<<"$out" || true)
  printf '  %-22s %-5s median %8s ms  (%s runs, %s without a window)\n' "$name" "$field" "$m" "$RUNS" "$timeouts"
}

# side_by_side: kadrix and bare_freeze in turns, RUNS each; prints both medians and
# their ratio.
side_by_side() {
  local k=() b=() v r
  for ((r = 1; r <= RUNS; r++)); do
    v=$("$WATCH" --runs 1 --close "xdotool click 3" -- "$KADRIX" 2>/dev/null | awk '$3=="map"{print $4}' || true)
    [ -n "$v" ] && k+=("$v")
    v=$("$WATCH" --runs 1 --close "xdotool click 3" -- "$BARE" 2>/dev/null | awk '$3=="map"{print $4}' || true)
    [ -n "$v" ] && b+=("$v")
  done
  local km bm
  km=$(printf '%s\n' "${k[@]}" | median)
  bm=$(printf '%s\n' "${b[@]}" | median)
  printf '  %-22s map   median %8s ms  (%s of %s runs)\n' kadrix "$km" "${#k[@]}" "$RUNS"
  printf '  %-22s map   median %8s ms  (%s of %s runs)\n' "bare Xlib" "$bm" "${#b[@]}" "$RUNS"
  awk -v k="$km" -v b="$bm" 'BEGIN{ if (b > 0) printf "  kadrix / bare Xlib     %.2f\n", k / b }'
}

layout() {
  local label=$1 w=$2 h=$3; shift 3
  echo "== $label"
  xs_start "$w" "$h"
  [ $# -gt 0 ] && xs_monitors "$@"
  xsetroot -solid '#808080'
  export XDG_RUNTIME_DIR=$XS_DIR/run; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  xs_dbus
  # kadrix reads and writes its settings in a private home, never the user's.
  export HOME=$XS_DIR/home XDG_CONFIG_HOME=$XS_DIR/config; mkdir -p "$HOME"
  side_by_side
  [ -x "$DRIVER" ] && measure "desktop layer" map --close "xdotool click 3" -- "$DRIVER" --log /dev/null
  if [ "$OTHERS" = 1 ]; then
    measure "flameshot gui" map --paint --close "xdotool key Escape" -- flameshot gui
    measure "flameshot gui" paint --paint --close "xdotool key Escape" -- flameshot gui
    measure "maim -s" map --paint --close "xdotool key Escape" -- maim -s /dev/null
  fi
  xs_cleanup
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
layout "1920x1080" 1920 1080
layout "3840x2160" 3840 2160
layout "two 3840x2160 monitors" 7680 2160 3840x2160+0+0 3840x2160+3840+0
