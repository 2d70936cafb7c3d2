#!/usr/bin/env bash
# Launch to frozen desktop on screen, measured by the X server's MapNotify (launch_watch),
# side by side with flameshot gui and maim -s, at 1920x1080, 3840x2160 and two 3840x2160
# monitors. Run by hand:  bench/launch/run.sh BUILD_DIR [RUNS]
# (BUILD_DIR configured with -DKADRIX_BENCH=ON; installs flameshot and maim if missing.)
# For flameshot and maim "paint" is when the middle of their window first differs from
# the desktop (they draw over it); the Kadrix window shows the frozen picture as its
# background, which the server paints while mapping it, so "map" is its figure.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-15}
. "$HERE/../../tests/e2e/lib/xsession.sh"

need=()
command -v flameshot >/dev/null || need+=(flameshot)
command -v maim >/dev/null || need+=(maim)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi

WATCH=$BUILD/bench/launch/launch_watch
DRIVER=$BUILD/tests/e2e/desktop/desktop_driver
KADRIX=$BUILD/bin/kadrix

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

layout() {
  local label=$1 w=$2 h=$3; shift 3
  echo "== $label"
  xs_start "$w" "$h"
  [ $# -gt 0 ] && xs_monitors "$@"
  xsetroot -solid '#808080'
  xs_dbus
  export XDG_RUNTIME_DIR=$XS_DIR/run; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  measure "desktop layer" map --close "xdotool click 3" -- "$DRIVER" --log /dev/null
  [ -x "$KADRIX" ] && measure "kadrix" map --close "xdotool click 3" -- "$KADRIX"
  measure "flameshot gui" map --paint --close "xdotool key Escape" -- flameshot gui
  measure "flameshot gui" paint --paint --close "xdotool key Escape" -- flameshot gui
  measure "maim -s" map --paint --close "xdotool key Escape" -- maim -s /dev/null
  xs_cleanup
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
layout "1920x1080" 1920 1080
layout "3840x2160" 3840 2160
layout "two 3840x2160 monitors" 7680 2160 3840x2160+0+0 3840x2160+3840+0
