#!/usr/bin/env bash
# Launch to the frozen desktop on every output of a headless sway session (one output,
# then two), beside the screenshot portal's own time for the same picture. Run by hand
# (root or a normal user; as root the session belongs to the user kadrix-e2e):
#   bench/wayland/run.sh BUILD_DIR [RUNS]
# BUILD_DIR: a native build with the tests (bin/kadrix and the test pointer). Prints the
# medians in milliseconds: the portal alone, and kadrix's launch to every output shown,
# split at its portal call and the portal's answer (watched on the session bus). The
# windows should add at most 100 ms to the portal's time: "the answer to every output
# shown".
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-15}
SRC=$(cd "$HERE/../.." && pwd)
. "$SRC/tests/e2e/wayland/wlsession.sh"
ws_isolate "$0" "$@"

KADRIX=$BUILD/bin/kadrix
POINTER=$BUILD/tests/e2e/wayland/wl_pointer_drive
[ -x "$KADRIX" ] && [ -x "$POINTER" ] || { echo "build kadrix and wl_pointer_drive in $BUILD first" >&2; exit 1; }

median() {
  sort -n | awk '{v[NR]=$1} END{if(NR==0){print "-"; exit} print (NR%2)? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}
figures() {  # FIELD: the median of FIELD's values and how many runs had one
  local out
  out=$(cat)
  printf '%8s ms  (%s of %s runs)' \
    "$(awk -v f="$1" '{for(i=1;i<NF;i++) if($i==f) print $(i+1)}' <<<"$out" | median)" \
    "$(grep -c " $1 " <<<"$out" || true)" "$RUNS"
}

layout() {
  local label=$1; shift
  echo "== $label"
  ws_start "$@"
  local n=0 o w h pic
  for o in "$@"; do
    n=$((n + 1)); read -r w h _ <<<"$(tr 'x' ' ' <<<"$o")"
    pic=$WS_DIR/bg$n.png
    ws_pattern_png "$w" "$h" "$pic"
    ws_background "$n" "$pic"
  done
  ws_portal
  ws_udir home/.config/Brenmoor >/dev/null
  # An endpoint that is never reached: each run is closed with the right button.
  ws_as sh -c 'printf "SendURL = \"http://127.0.0.1:9/load.php\"\nProxyServer = \"direct\"\n" >"$1"' \
    sh "$XDG_CONFIG_HOME/Brenmoor/Kadrix.conf"
  local close="$POINTER $WS_LAYOUT_W $WS_LAYOUT_H move 5 5 down right up right"
  ws_as "$POINTER" "$WS_LAYOUT_W" "$WS_LAYOUT_H" move 5 5 >/dev/null
  ws_as /usr/bin/python3 "$HERE/portal_shot.py" 2 >/dev/null  # warm up the portal
  printf '  %-44s %s\n' "screenshot portal alone (call to answer)" \
    "$(ws_as /usr/bin/python3 "$HERE/portal_shot.py" "$RUNS" | figures portal)"
  local out
  out=$(ws_as /usr/bin/python3 "$HERE/launch_watch.py" --portal --runs "$RUNS" --close "$close" \
        "$#" -- "$KADRIX")
  printf '  %-44s %s\n' "kadrix: launch to every output shown" "$(figures shown <<<"$out")"
  printf '  %-44s %s\n' "  of which: launch to its portal call" "$(figures call <<<"$out")"
  printf '  %-44s %s\n' "           launch to the portal's answer" "$(figures answer <<<"$out")"
  printf '  %-44s %s\n' "           the answer to every output shown" "$(figures after <<<"$out")"
  ws_cleanup
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; $(sway --version)"
layout "one output 1920x1080" "1920x1080 0,0 1"
layout "two outputs 1920x1080 + 1920x1080" "1920x1080 0,0 1" "1920x1080 1920,0 1"
