# shellcheck shell=bash disable=SC2154  # desktop and src come from the caller
# desktop_session.sh: a private headless GNOME Shell or KWin session for end-to-end
# tests and the launch benchmark, on top of ../wayland/wlsession.sh (source that first,
# and ../lib/xsession.sh for the free port). Set `desktop` (gnome or kde) and export
# KADRIX, PATTERN_WINDOW and, for KDE, KWIN_POINTER; after `ws_isolate`, call `session`.
#
#   session          the compositor with two outputs, the session bus (GNOME: also a
#                    stand-in system bus), PipeWire, the portal and its backend, the
#                    upload server, a recording xdg-open, the pattern on every output
#                    (OUTPUTS: "X Y W H" a line; LAYOUT_W x LAYOUT_H; LAYOUT, SCREEN:
#                    the pattern, and the screen as the portal gives it), the pointer
#   pointer CMD...   move X Y, down|up BUTTON, key NAME, sleep MS
#   start_kadrix [X Y]  kadrix (KADRIX_RUN) over the pattern, the pointer parked at X Y
#                    (default: bottom right) (KPID)
#   kadrix_answered  whether the portal has answered kadrix
#   kadrix_shown     (KDE) whether KWin shows kadrix's windows on every output
#   grab FILE        the screen through the portal
#   fail MESSAGE     the step (`step`), MESSAGE and the session's logs; exit 1
#   wait_for WHAT SECONDS COMMAND...   poll COMMAND with a bound
# A function ds_before_compositor, where defined, runs in `session` just before the
# compositor starts (the session's environment and bus are ready); there
# `ds_gnome_extension UUID DIR` installs and enables the GNOME Shell extension in DIR
# (its metadata.json and extension.js), beside those enabled before.
# DS_ANIMATIONS=on: GNOME Shell animates as on a GPU desktop (animations/), so that the
# screenshot portal answers only after its flash; by default it does not animate.
DS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
step=setup
fail() {
  echo "FAIL ($desktop, $step): $*" >&2
  [ -n "${WS_DIR:-}" ] && dump_logs
  exit 1
}
expect_eq() {  # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
dump_logs() {
  local f
  for f in "$WS_DIR"/*.log "$WS_DIR"/user/*.log; do
    [ -s "$f" ] || continue
    echo "--- ${f#"$WS_DIR"/} (last 40 lines)" >&2
    tail -n 40 "$f" >&2
  done
  if grep -q 'kadrix-e2e window' "$WS_DIR/compositor.log" 2>/dev/null; then
    echo "--- the windows as the shell saw them (last 30 events)" >&2
    grep -o 'kadrix-e2e window .*' "$WS_DIR/compositor.log" | tail -n 30 >&2
  fi
}
trap 'fail "the command [$BASH_COMMAND] failed (line $LINENO)"' ERR

DS_EXTENSIONS=()
ds_gnome_extension() {  # UUID DIR
  local ext=$XDG_DATA_HOME/gnome-shell/extensions/$1
  ws_udir home/.local/share/gnome-shell >/dev/null
  ws_udir home/.local/share/gnome-shell/extensions >/dev/null
  ws_udir "${ext#"$WS_DIR"/}" >/dev/null
  cp "$2/metadata.json" "$2/extension.js" "$ext/"
  DS_EXTENSIONS+=("'$1'")
  ws_as gsettings set org.gnome.shell enabled-extensions "[$(IFS=,; echo "${DS_EXTENSIONS[*]}")]"
  ws_as gsettings set org.gnome.shell disable-extension-version-validation true
}

# wait_for WHAT SECONDS COMMAND...: polls COMMAND (quiet) until it succeeds.
wait_for() {
  local what=$1 limit=$2 end=$((SECONDS + $2))
  shift 2
  until "$@"; do
    [ $SECONDS -le $end ] ||
      fail "no $what after ${limit}s; the session's processes: $(ps -o pid,stat,time,wchan:24,args -u "$WS_UID" 2>/dev/null | cut -c1-160)"
    sleep "${WAIT_EVERY:-0.1}"
  done
}

on_bus() {  # NAME: whether NAME has an owner on the session bus
  ws_as gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

overview_is() {  # true|false: whether GNOME Shell's overview is shown
  ws_as gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null |
    grep -q "<$1>"
}

# Whether the shell animates: the last word of animations/ in its log.
# flashes: how many screenshot flashes it has drawn to their end.
flashes() { grep -c 'kadrix-animations flash-done' "$WS_DIR/compositor.log" || true; }
animations_on() {
  [ "$(grep -o 'kadrix-animations enabled [a-z]*' "$WS_DIR/compositor.log" | tail -n 1)" = \
    "kadrix-animations enabled true" ]
}

portal_has_screenshot() {
  ws_as gdbus introspect --session --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop 2>/dev/null |
    grep -q 'interface org.freedesktop.portal.Screenshot'
}

# The session: a private runtime directory and home, a session bus whose services see
# the desktop's environment, the compositor, the portal and its backend.
session() {
  umask 022
  ws_user_setup
  WS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/wldesktop.XXXXXX")
  chmod 0755 "$WS_DIR"
  export WS_DIR
  trap ws_cleanup EXIT
  export HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
  HOME=$(ws_udir home) XDG_RUNTIME_DIR=$WS_DIR/run
  XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  mkdir -m 0700 "$XDG_RUNTIME_DIR" && chown "$WS_UID:$WS_GID" "$XDG_RUNTIME_DIR"
  ws_udir home/.config >/dev/null && ws_udir home/.local >/dev/null &&
    ws_udir home/.local/share >/dev/null && ws_udir home/.cache >/dev/null
  unset DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS XDG_DESKTOP_PORTAL_DIR
  export WAYLAND_DISPLAY=wayland-kadrix XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=0 GTK_USE_PORTAL=0
  export QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  mkdir -p "$WS_DIR/app"
  if [ "$desktop" = gnome ]; then
    export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
  else
    export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
    # The fake input protocol for our pointer: KWin reads which program may have it from
    # the desktop file whose Exec is the program's path.
    cp "$KWIN_POINTER" "$WS_DIR/app/kwin_pointer"
    ws_udir home/.local/share/applications >/dev/null
    printf '[Desktop Entry]\nType=Application\nName=Kadrix test pointer\nExec=%s\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n' \
      "$WS_DIR/app/kwin_pointer" >"$XDG_DATA_HOME/applications/kadrix-test-pointer.desktop"
    # The build under test as the package installs it: KWin gives the picture only to a
    # program whose desktop file names its screenshot interface, with the program's own
    # path (the copy staged below) as Exec; a copy elsewhere has none. kglobalaccel (in
    # KWin, where its global shortcuts are on) starts the program by this file.
    printf '[Desktop Entry]\nType=Application\nName=Kadrix\nExec=%s\nNoDisplay=true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n' \
      "$WS_DIR/app/bin/$(basename "$KADRIX")" >"$XDG_DATA_HOME/applications/kadrix.desktop"
  fi
  ws_dbus || fail "no session bus"
  if [ "$desktop" = gnome ]; then
    # No welcome dialog offering the tour, no animations to wait for (unless asked
    # for), no banners ("... is ready") over the pattern, and no overview when the
    # pointer passes the top left corner (gnome_pointer.py starts there).
    local animate=false
    [ "${DS_ANIMATIONS:-off}" != on ] || animate=true
    ws_as gsettings set org.gnome.shell welcome-dialog-last-shown-version 999 &&
      ws_as gsettings set org.gnome.desktop.interface enable-animations "$animate" &&
      ws_as gsettings set org.gnome.desktop.interface enable-hot-corners false &&
      ws_as gsettings set org.gnome.desktop.notifications show-banners false ||
      fail "cannot set GNOME's settings"
  fi
  if [ "$desktop" = gnome ]; then
    # GNOME Shell asks the system bus for logind, accounts and the like: a private bus
    # where none of them is, so that nothing of the machine is asked or changed.
    local out
    out=$(ws_as dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1) ||
      fail "no stand-in system bus"
    DBUS_SYSTEM_BUS_ADDRESS=$(sed -n 1p <<<"$out")
    export DBUS_SYSTEM_BUS_ADDRESS
    WS_PIDS+=("$(sed -n 2p <<<"$out")")
  fi
  if [ "$desktop" = gnome ]; then
    # The shell's own start of ibus-daemon can hang it on a loaded machine (see the
    # stand-in): a stand-in systemd says ibus is a unit of its own, so it is not started.
    cp "$DS_HERE/systemd_standin.py" "$WS_DIR/app/"
    ws_bg /usr/bin/python3 "$WS_DIR/app/systemd_standin.py" >"$WS_DIR/systemd-standin.log" 2>&1
    wait_for "stand-in systemd" 30 on_bus org.freedesktop.systemd1
  fi
  # A caller's own preparations, e.g. the launch benchmark's extension or script.
  if declare -F ds_before_compositor >/dev/null; then ds_before_compositor; fi
  if [ "$desktop" = gnome ] && [ "${DS_ANIMATIONS:-off}" = on ]; then
    ds_gnome_extension kadrix-animations@kadrix "$DS_HERE/animations"
  fi
  step="the compositor"
  if [ "$desktop" = gnome ]; then
    ws_bg gnome-shell --headless --wayland --no-x11 --wayland-display "$WAYLAND_DISPLAY" \
      --virtual-monitor 1280x720 --virtual-monitor 1024x768 >"$WS_DIR/compositor.log" 2>&1
  else
    # A copy: in a container the file capability of the installed one may be refused.
    cp "$(command -v kwin_wayland)" "$WS_DIR/app/kwin_wayland"
    # Global shortcuts (kglobalaccel, inside KWin) only where asked (DS_GLOBAL_SHORTCUTS=1):
    # with them KWin's screen edges push the pointer back a pixel from the corners.
    local shortcuts=--no-global-shortcuts
    [ "${DS_GLOBAL_SHORTCUTS:-0}" = 1 ] && shortcuts=
    # shellcheck disable=SC2086  # none or one option
    ws_bg "$WS_DIR/app/kwin_wayland" --virtual --output-count 2 --width 1024 --height 768 \
      --socket "$WAYLAND_DISPLAY" --no-lockscreen $shortcuts --no-kactivities \
      >"$WS_DIR/compositor.log" 2>&1
  fi
  COMPOSITOR_PID=$WS_LAST_PID
  compositor_up() {
    kill -0 "$COMPOSITOR_PID" 2>/dev/null || fail "the compositor ended"
    [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]
  }
  wait_for "Wayland socket" 60 compositor_up
  if [ "$desktop" = kde ]; then
    # A KWin script logs every window KWin shows (kwin_window_log/): when kadrix's
    # windows appear, and where.
    cp "$DS_HERE/kwin_window_log/main.js" "$WS_DIR/app/kwin_window_log.js"
    kwin_scripting() {
      ws_as gdbus call --session --dest org.kde.KWin --object-path /Scripting \
        --method "org.kde.kwin.Scripting.$1" "${@:2}" >/dev/null 2>&1
    }
    wait_for "KWin's scripting" 60 kwin_scripting loadScript "$WS_DIR/app/kwin_window_log.js" kadrix-e2e
    kwin_scripting start || fail "the window log script did not start"
  fi
  if [ "$desktop" = gnome ]; then
    wait_for "remote desktop API" 90 on_bus org.gnome.Mutter.RemoteDesktop
    # The shell starts in the overview, which would show our windows as thumbnails:
    # wait for it, then leave it.
    # The shell runs its start (the overview among it) once its main loop is idle: it is
    # asked gently, so that the questions themselves do not keep it busy.
    WAIT_EVERY=0.5 wait_for "overview at start" 180 overview_is true
    ws_as gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
      --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive "<false>" >/dev/null
    wait_for "end of the overview" 30 overview_is false
    if [ "${DS_ANIMATIONS:-off}" = on ]; then
      wait_for "animations (kadrix-animations enabled true in the shell's log)" 30 animations_on
    fi
  fi
  step="the portal"
  ws_bg pipewire >"$WS_DIR/pipewire.log" 2>&1
  if [ "$desktop" = gnome ]; then
    ws_bg /usr/libexec/xdg-desktop-portal-gnome >"$WS_DIR/portal-backend.log" 2>&1
    wait_for "GNOME portal backend" 60 on_bus org.freedesktop.impl.portal.desktop.gnome
  else
    ws_bg /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$WS_DIR/portal-backend.log" 2>&1
    wait_for "KDE portal backend" 60 on_bus org.freedesktop.impl.portal.desktop.kde
  fi
  ws_bg /usr/libexec/xdg-desktop-portal -r >"$WS_DIR/portal.log" 2>&1
  wait_for "Screenshot portal" 60 portal_has_screenshot

  USER_DIR=$(ws_udir user)
  cat >"$USER_DIR/xdg-open" <<SH
#!/bin/sh
{ echo "argc=\$#"; for a in "\$@"; do printf '%s\n' "\$a"; done; } >>"$USER_DIR/xdg-open.log"
SH
  chmod +x "$USER_DIR/xdg-open"
  ws_as touch "$USER_DIR/xdg-open.log"
  export PATH="$USER_DIR:$PATH"
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  start_server
  ws_udir home/.config/Brenmoor >/dev/null
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  KADRIX_RUN=$(ws_stage "$KADRIX")
  cp "$PATTERN_WINDOW" "$DS_HERE"/*.py "$src/tests/e2e/kadrix/atspi_text.py" "$WS_DIR/app/"
  if [ "$desktop" = gnome ]; then
    POINTER=(/usr/bin/python3 "$WS_DIR/app/gnome_pointer.py")
  else
    POINTER=("$WS_DIR/app/kwin_pointer")
  fi
  start_pointer
  # The seat's keyboard and pointer come with their first use.
  pointer key Shift_L move 1 1
  # Every Response of the portal, to tell when kadrix has its picture.
  ws_bg dbus-monitor --session "type='signal',interface='org.freedesktop.portal.Request',member='Response'" \
    >"$WS_DIR/responses.log" 2>&1
  # Listening once it has given up its own name to become a monitor.
  monitor_ready() { grep -q 'member=NameLost' "$WS_DIR/responses.log"; }
  wait_for "bus monitor" 30 monitor_ready
  step="the pattern"
  show_pattern
  LAYOUT=$WS_DIR/layout.png
  ws_pattern_png "$LAYOUT_W" "$LAYOUT_H" "$LAYOUT"
  # The screen as the portal gives it: the pattern on the outputs, black beside them.
  SCREEN=$WS_DIR/screen-expected.png
  local args=() x y w h
  while read -r x y w h; do
    args+=(\( "$LAYOUT" -crop "${w}x$h+$x+$y" +repage \) -geometry "+$x+$y" -composite)
  done <<<"$OUTPUTS"
  convert -size "${LAYOUT_W}x$LAYOUT_H" xc:black "${args[@]}" "$SCREEN"
}

start_server() { ws_upload_server || fail "the upload server did not start"; }
settings() { ws_settings "$@"; }  # lines of the settings file

# show_pattern: pattern_window on every output; the layout in OUTPUTS ("X Y W H" a
# line) and LAYOUT_W x LAYOUT_H.
show_pattern() {
  local out=$WS_DIR/pattern.out
  ws_bg "$WS_DIR/app/$(basename "$PATTERN_WINDOW")" >"$out" 2>"$WS_DIR/pattern.log"
  PATTERN_PID=$WS_LAST_PID
  pattern_shown() {
    kill -0 "$PATTERN_PID" 2>/dev/null || fail "pattern_window ended"
    grep -qx shown "$out"
  }
  wait_for "pattern on every output" 30 pattern_shown
  OUTPUTS=$(awk '$1 == "output" {print $2, $3, $4, $5}' "$out")
  expect_eq "outputs" 2 "$(wc -l <<<"$OUTPUTS")"
  LAYOUT_W=$(awk '{if ($1 + $3 > w) w = $1 + $3} END {print w}' <<<"$OUTPUTS")
  LAYOUT_H=$(awk '{if ($2 + $4 > h) h = $2 + $4} END {print h}' <<<"$OUTPUTS")
}
hide_pattern() {
  kill "$PATTERN_PID" 2>/dev/null || true
  wait "$PATTERN_PID" 2>/dev/null || true
}

# The pointer runs for the whole session, as a mouse and keyboard that are always
# there: GNOME's seat has a keyboard only while a remote desktop session lives, and
# without one no window gets the keyboard focus (wl-copy needs it there).
start_pointer() {
  coproc PTR { "${WS_AS[@]}" "${POINTER[@]}" - 2>>"$WS_DIR/pointer.log"; }
  WS_PIDS+=("$PTR_PID")
}

# pointer COMMAND...: the commands (move X Y, down|up BUTTON, key NAME, sleep MS).
pointer() {
  local reply words=("$@") n
  while [ ${#words[@]} -gt 0 ]; do
    n=2
    [ "${words[0]}" = move ] && n=3
    echo "${words[*]:0:n}" >&"${PTR[1]}" || fail "pointer gone at: ${words[*]:0:n}"
    read -r -t 20 reply <&"${PTR[0]}" || fail "pointer: no answer to ${words[*]:0:n}"
    [ "$reply" = ok ] || fail "pointer: ${words[*]:0:n} -> $reply"
    words=("${words[@]:n}")
  done
}

# grab FILE: the screen through the portal (KDE's writes its picture into the pictures
# folder, and refuses where there is none).
grab() {
  ws_as mkdir -p "$HOME/Pictures"
  ws_as /usr/bin/python3 "$WS_DIR/app/portal_grab.py" "$1"
}

responses() { grep -c 'member=Response' "$WS_DIR/responses.log" || true; }

# screen_is_pattern: whether the screen, read through the portal, is SCREEN.
screen_is_pattern() {
  local before shot=$USER_DIR/pattern-shot.png
  before=$(responses)
  grab "$shot" 2>/dev/null || return 1
  # The bus monitor has seen this answer before anyone counts answers again.
  answers_since() { [ "$(responses)" -gt "$before" ]; }
  wait_for "bus monitor line for the screenshot's answer" 10 answers_since
  /usr/bin/python3 "$DS_HERE/same_pixels.py" "$shot" "$SCREEN" >/dev/null 2>&1
}

# before_kadrix [X Y]: the pattern shown for a kadrix to come, the pointer parked at X Y
# (by default in the bottom right corner), and the session's counts taken that tell
# its run (the portal's answers, the shell's flashes, KWin's windows).
before_kadrix() {
  if [ -z "${PATTERN_PID:-}" ] || ! kill -0 "$PATTERN_PID" 2>/dev/null; then
    show_pattern
    # A shell that animates grows a new window in from its bottom edge over 150 ms
    # after its first frame: kadrix starts once the screen is the pattern.
    if [ "${DS_ANIMATIONS:-off}" = on ]; then
      wait_for "pattern on the whole screen before the start" 30 screen_is_pattern
    fi
  fi
  pointer move "${1:-$((LAYOUT_W - 1))}" "${2:-$((LAYOUT_H - 1))}"
  ANSWERS_BEFORE=$(responses) FLASHES_BEFORE=$(flashes)
  WINDOWS_BEFORE=$(kwin_windows)
}

# start_kadrix [X Y]: launches kadrix over the pattern, as before_kadrix sets it up.
# KPID: its process.
start_kadrix() {
  before_kadrix "$@"
  "${WS_AS[@]}" "$KADRIX_RUN" >>"$USER_DIR/kadrix.log" 2>&1 &
  KPID=$!
}
kadrix_answered() {
  kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before the portal answered"
  [ "$(responses)" -gt "$ANSWERS_BEFORE" ]
}
kwin_windows() { grep -c 'js: kadrix-e2e window kadrix ' "$WS_DIR/compositor.log" || true; }
kadrix_shown() {
  kill -0 "$KPID" 2>/dev/null || fail "kadrix ended before showing its windows"
  [ $(($(kwin_windows) - WINDOWS_BEFORE)) -ge "$(wc -l <<<"$OUTPUTS")" ]
}
