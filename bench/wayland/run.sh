#!/usr/bin/env bash
# Launch to the frozen desktop on every output, beside the screenshot portal's own time
# for the same picture, on headless sway (one output, then two), GNOME Shell and KWin
# (two outputs each; on KWin also a copy that KWin refuses). Run by hand (root or a normal user; as root the sessions belong
# to the user kadrix-e2e):
#   bench/wayland/run.sh BUILD_DIR [RUNS [DESKTOP...]]
# BUILD_DIR: a native build with the tests (bin/kadrix and the test tools). DESKTOP:
# sway, gnome, gnome-animations, kde (default: each that is installed; gnome both
# ways). gnome-animations: GNOME Shell animating as on a GPU desktop (the headless shell
# does not on software rendering), so that the portal answers only after the
# screenshot's flash (tests/e2e/gnome_kde/animations/). Prints the medians in
# milliseconds: the portal alone, and kadrix's launch to every output shown, split at
# its portal call and the portal's answer (watched on the session bus; on sway kadrix
# reads the outputs itself and makes no call). Targets: the
# launch at most 60 ms more than the portal alone, and the windows at most 100 ms
# after the portal's answer ("the answer to every output shown"). GNOME and KWin tell
# when a window is shown through a shell extension and a KWin script (shown/).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [RUNS [DESKTOP...]]}" && pwd)
RUNS=${2:-15}
SRC=$(cd "$HERE/../.." && pwd)
if [ $# -gt 3 ] || [ $# -lt 3 ]; then
  # Each desktop in a run of its own (its own namespaces, when root).
  desktops=("${@:3}")
  if [ ${#desktops[@]} = 0 ]; then
    command -v sway >/dev/null && desktops+=(sway)
    command -v gnome-shell >/dev/null && desktops+=(gnome gnome-animations)
    command -v kwin_wayland >/dev/null && desktops+=(kde)
  fi
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
  for d in "${desktops[@]}"; do bash "$0" "$BUILD" "$RUNS" "$d"; done
  exit 0
fi
desktop=$3 src=$SRC
animations=''
if [ "$desktop" = gnome-animations ]; then
  desktop=gnome animations=", animations on"
  export DS_ANIMATIONS=on
elif [ "$desktop" = gnome ]; then
  animations=", animations off"
fi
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
  if grep -q " call " <<<"$out"; then
    printf '  %-44s %s\n' "  of which: launch to its portal call" "$(figures call <<<"$out")"
    printf '  %-44s %s\n' "           launch to the portal's answer" "$(figures answer <<<"$out")"
    printf '  %-44s %s\n' "           the answer to every output shown" "$(figures after <<<"$out")"
  else
    echo "  (kadrix read the outputs itself: no portal call)"
  fi
  ws_cleanup
}

# The launch on GNOME Shell or KWin: the session of the GNOME and KDE end-to-end tests,
# with the desktop telling when a window shows (shown/).
ds_before_compositor() {
  if [ "$desktop" = gnome ]; then
    ds_gnome_extension kadrix-bench@kadrix "$HERE/shown"
  else
    export QT_LOGGING_RULES="kwin_scripting.debug=true"
  fi
}

desktop_layout() {
  KADRIX=$BUILD/bin/kadrix PATTERN_WINDOW=$BUILD/tests/e2e/gnome_kde/pattern_window
  KWIN_POINTER=$BUILD/tests/e2e/gnome_kde/kwin_pointer
  export KADRIX PATTERN_WINDOW KWIN_POINTER
  . "$SRC/tests/e2e/lib/xsession.sh"
  . "$SRC/tests/e2e/gnome_kde/desktop_session.sh"
  session
  local clock=wall
  if [ "$desktop" = gnome ]; then
    clock=mono
    permission() {
      ws_as gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
        --object-path /org/freedesktop/impl/portal/PermissionStore \
        --method org.freedesktop.impl.portal.PermissionStore.SetPermission \
        screenshot true screenshot '' "['yes']" >/dev/null
    }
    permission
  else
    # KDE's portal writes into the pictures folder, which kadrix makes: made here for
    # the portal alone too.
    ws_udir home/Pictures >/dev/null
    cp "$HERE/shown/kwin.js" "$WS_DIR/app/"
    ws_as gdbus call --session --dest org.kde.KWin --object-path /Scripting \
      --method org.kde.kwin.Scripting.loadScript "$WS_DIR/app/kwin.js" kadrix-bench >/dev/null
    ws_as gdbus call --session --dest org.kde.KWin --object-path /Scripting \
      --method org.kde.kwin.Scripting.start >/dev/null
  fi
  echo "== $desktop$animations, two outputs: $(awk '{printf "%s%sx%s", (NR > 1 ? " + " : ""), $3, $4}' <<<"$OUTPUTS")"
  # An endpoint that is never reached: each run is ended before any drag.
  settings "SendURL = \"http://127.0.0.1:9/load.php\"" "ProxyServer = \"direct\""
  ws_as /usr/bin/python3 "$HERE/portal_shot.py" 2 >/dev/null  # warm up the portal
  printf '  %-44s %s\n' "screenshot portal alone (call to answer)" \
    "$(ws_as /usr/bin/python3 "$HERE/portal_shot.py" "$RUNS" | figures portal)"
  local out
  out=$(ws_as /usr/bin/python3 "$HERE/desktop_watch.py" --runs "$RUNS" \
        --log "$WS_DIR/compositor.log" --clock "$clock" 2 -- "$KADRIX_RUN")
  launch_figures "kadrix: launch to every output shown" "$out"
  if [ "$desktop" = kde ]; then
    # The same build where KWin refuses it (no desktop file names this copy): the
    # portal's way, as before KWin was asked.
    local unlisted=$WS_DIR/unlisted
    mkdir -p "$unlisted" && cp -r "$WS_DIR/app/bin" "$WS_DIR/app/lib" "$unlisted/"
    out=$(ws_as /usr/bin/python3 "$HERE/desktop_watch.py" --runs "$RUNS" \
          --log "$WS_DIR/compositor.log" --clock "$clock" 2 -- "$unlisted/bin/kadrix")
    launch_figures "kadrix refused by KWin, through the portal" "$out"
  fi
}

# launch_figures LABEL OUT: the launch, and where the portal was asked its split.
launch_figures() {
  printf '  %-44s %s\n' "$1" "$(figures shown <<<"$2")"
  if grep -q " call " <<<"$2"; then
    printf '  %-44s %s\n' "  of which: launch to its portal call" "$(figures call <<<"$2")"
    printf '  %-44s %s\n' "           launch to the portal's answer" "$(figures answer <<<"$2")"
    printf '  %-44s %s\n' "           the answer to every output shown" "$(figures after <<<"$2")"
  else
    echo "  (no portal call: the picture came from the compositor itself)"
  fi
}

case "$desktop" in
  sway)
    echo "== sway: $(sway --version)"
    layout "one output 1920x1080" "1920x1080 0,0 1"
    layout "two outputs 1920x1080 + 1920x1080" "1920x1080 0,0 1" "1920x1080 1920,0 1" ;;
  gnome|kde) desktop_layout ;;
  *) echo "unknown desktop $desktop" >&2; exit 2 ;;
esac
