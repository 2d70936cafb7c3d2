#!/usr/bin/env bash
# The Windows installer, built here with cpack, in a fresh Wine prefix:
#   installer.sh KADRIX_EXE CPACK_CONFIG VERSION
# A silent install (the files, the version resource, both Start menu shortcuts and the
# "Send to" one read back from the .lnk files, the uninstall entry), a capture and
# upload with the installed program during a second silent install (which waits for it
# and keeps the user's shortcut key), a third into another folder (the old one goes, one entry
# stays, no shortcut key stays none), and the silent uninstall during a capture (it
# waits; then nothing of ours is left, the settings are kept).
KADRIX_E2E_WINEPREFIX=$(dirname "$(readlink -f "$2")")/wine-prefix-installer
export KADRIX_E2E_WINEPREFIX
rm -rf "$KADRIX_E2E_WINEPREFIX" "$KADRIX_E2E_WINEPREFIX.lock"
. "$(dirname "$0")/common.sh" "$1"
set -E
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
CPACK_CONFIG=$(readlink -f "$2")
VERSION=$3
UNINST_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'

win_start 1024 768 1024x768+0+0
win_server
xs_pattern 1024 768 "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"
win_set SendURL "$URL"
win_set ProxyServer none

# The installer, from the build's own CPack configuration.
(cd "$XS_DIR" && cpack --config "$CPACK_CONFIG" -G NSIS -B "$XS_DIR/pkg" >"$XS_DIR/cpack.log" 2>&1) ||
  fail "cpack -G NSIS: $(cat "$XS_DIR/cpack.log")"
SETUP=$XS_DIR/pkg/kadrix-$VERSION-setup.exe
[ -f "$SETUP" ] || fail "no $SETUP: $(ls "$XS_DIR/pkg")"
STAGED=$XS_DIR/pkg/_CPack_Packages/win64/NSIS/kadrix-$VERSION-setup

winpath() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
LOCAL_W=$(winpath LOCALAPPDATA)
INST_W="$LOCAL_W\\Programs\\Kadrix"
PROGRAMS=$(winepath -u "$(winpath APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)
LOCAL=$(winepath -u "$LOCAL_W" 2>/dev/null)
INST=$LOCAL/Programs/Kadrix
[ -d "$PROGRAMS" ] && [ -d "$LOCAL" ] || fail "no Start menu or local folder: '$PROGRAMS' '$LOCAL'"
CAPTURE_LNK=$PROGRAMS/Kadrix.lnk
SETTINGS_LNK="$PROGRAMS/Kadrix — настройки.lnk"
SENDTO=$(winepath -u "$(winpath APPDATA)\\Microsoft\\Windows\\SendTo" 2>/dev/null)
SENDTO_LNK=$SENDTO/Kadrix.lnk

# Runs the installer with ARGS and waits for it; fails unless it ends with status 0.
run_setup() {
  local rc=0
  wine "$SETUP" "$@" >"$XS_DIR/setup.out" 2>&1 || rc=$?
  [ $rc = 0 ] || fail "setup $* ended with status $rc: $(cat "$XS_DIR/setup.out")"
}

# The fields of a shortcut, one `name=value` a line.
lnk() { /usr/bin/python3 "$HERE/lnkread.py" "$1" || fail "cannot read $1"; }

# The values of the uninstall entry, `Name TYPE value` a line, sorted.
uninstall_values() {
  wine reg query "$UNINST_KEY\\Kadrix" 2>/dev/null | tr -d '\r' |
    sed -n 's/^    \([A-Za-z]*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1 \2 \3/p' | sort || true
}

# How many uninstall entries are named Kadrix.
entries() {
  wine reg query "$UNINST_KEY" /s 2>/dev/null | tr -d '\r' | grep -c '^    DisplayName    REG_SZ    Kadrix$' || true
}

# The installed folder, the shortcuts and the entry, for the program in DIR_W (Windows
# path) and DIR (its Unix path), with shortcut key HOTKEY on "Kadrix".
check_installed() {
  local dir_w=$1 dir=$2 hotkey=$3
  [ "$(cd "$dir" && ls -A | sort | tr '\n' ' ')" = "LICENSE.txt kadrix.exe readme.txt uninstall.exe " ] ||
    fail "installed files: $(ls -A "$dir")"
  cmp -s "$dir/kadrix.exe" "$STAGED/kadrix.exe" || fail "kadrix.exe is not the packed one"
  cmp -s "$dir/LICENSE.txt" "$ROOT/LICENSE" || fail "LICENSE.txt differs"
  cmp -s "$dir/readme.txt" "$ROOT/data/windows/readme.txt" || fail "readme.txt differs"

  [ "$(cd "$PROGRAMS" && ls -A | grep -i kadrix | sort | tr '\n' '|')" = "Kadrix — настройки.lnk|Kadrix.lnk|" ] ||
    fail "Start menu: $(ls -A "$PROGRAMS")"
  local got
  got=$(lnk "$CAPTURE_LNK" | grep -E '^(target|arguments|workdir|hotkey)=')
  [ "$got" = "target=$dir_w\\kadrix.exe
arguments=
workdir=$dir_w
hotkey=$hotkey" ] || fail "Kadrix.lnk:
$got"
  got=$(lnk "$SETTINGS_LNK" | grep -E '^(target|arguments|workdir|hotkey)=')
  [ "$got" = "target=$dir_w\\kadrix.exe
arguments=--settings
workdir=$dir_w
hotkey=0x0000" ] || fail "the settings shortcut:
$got"
  # Explorer's "Send to": the file goes after --upload.
  [ "$(cd "$SENDTO" && ls -A | grep -i kadrix | tr '\n' '|')" = "Kadrix.lnk|" ] ||
    fail "Send to: $(ls -A "$SENDTO")"
  got=$(lnk "$SENDTO_LNK" | grep -E '^(target|arguments|workdir|hotkey)=')
  [ "$got" = "target=$dir_w\\kadrix.exe
arguments=--upload
workdir=$dir_w
hotkey=0x0000" ] || fail "the Send to shortcut:
$got"

  local kb
  kb=$(( ($(cat "$dir"/* | wc -c) + 1023) / 1024 ))
  got=$(uninstall_values)
  local want
  want=$(sort <<EOF
DisplayName REG_SZ Kadrix
DisplayVersion REG_SZ $VERSION
Publisher REG_SZ Brenmoor
DisplayIcon REG_SZ $dir_w\\kadrix.exe
InstallLocation REG_SZ $dir_w
UninstallString REG_SZ "$dir_w\\uninstall.exe"
QuietUninstallString REG_SZ "$dir_w\\uninstall.exe" /S
NoModify REG_DWORD 0x1
NoRepair REG_DWORD 0x1
EOF
)
  [ "$(grep -v '^EstimatedSize ' <<<"$got")" = "$want" ] || fail "the uninstall entry:
$got"
  local size
  size=$(sed -n 's/^EstimatedSize REG_DWORD //p' <<<"$got")
  [ -n "$size" ] && [ $((size)) -ge $((kb - 1)) ] && [ $((size)) -le "$kb" ] ||
    fail "EstimatedSize '$size', the files take $kb KB"
  [ "$(entries)" = 1 ] || fail "$(entries) uninstall entries named Kadrix"
}

# 1. A silent install with the defaults.
run_setup /S
check_installed "$INST_W" "$INST" 0x0653
got=$(/usr/bin/python3 "$HERE/verinfo.py" "$INST/kadrix.exe" |
      grep -E '^(FileVersion#|ProductVersion|ProductName|FileDescription|FileVersion)=')
v4=$(cut -d. -f1-4 <<<"$VERSION.0.0.0")
[ "$got" = "FileVersion#=$v4
FileDescription=Kadrix
FileVersion=$VERSION
ProductName=Kadrix
ProductVersion=$VERSION" ] || fail "kadrix.exe's version resource:
$got"

# 2. The user gives the capture shortcut another key (Ctrl+Shift+K, as the shortcut's
# properties would); a second silent install runs while the installed program captures.
# The installed kadrix.exe carries an extra byte, so that a copy the installer failed
# to replace shows.
/usr/bin/python3 - "$CAPTURE_LNK" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0x40)
    f.write(bytes([0x4B, 0x03]))
PY
printf x >>"$INST/kadrix.exe"
# shellcheck disable=SC2034  # win_run_traced runs the installed copy
KADRIX_EXE=$INST/kadrix.exe
win_run_traced
WINEDEBUG=-all,+file wine "$SETUP" /S >"$XS_DIR/setup2.out" 2>"$XS_DIR/setup2.trace" &
SETUP_PID=$!
XS_PIDS+=("$SETUP_PID")
# It must wait: Windows (and Wine) refuse to open a running program's file for
# writing, and the installer tries again until it can. Two tries are the evidence.
tries() { grep -c 'CreateFileW L".*\\\\Kadrix\\\\kadrix.exe" GENERIC_READ GENERIC_WRITE' "$1" || true; }
end=$((SECONDS + 60))
until [ "$(tries "$XS_DIR/setup2.trace")" -ge 2 ]; do
  kill -0 "$SETUP_PID" 2>/dev/null ||
    fail "the second install ended while Kadrix ran ($(tries "$XS_DIR/setup2.trace") tries to open kadrix.exe)"
  [ $SECONDS -le $end ] || fail "the second install did not try to replace kadrix.exe in 60 s"
  sleep 0.2
done

win_drag 1 100 120 260 200
win_wait_exit 30
[ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
shopt -s nullglob
pics=("$PICS"/*.png)
[ ${#pics[@]} = 1 ] || fail "${#pics[@]} pictures stored"
/usr/bin/python3 "$HERE/pngcheck.py" "${pics[0]}" 100 120 161 81 || fail "wrong picture"
link="${URL%/sshots/load.php}/pics/$(basename "${pics[0]}")"
[ "$(xclip -o -selection clipboard)" = "$link" ] || fail "clipboard: $(xclip -o -selection clipboard)"
grep -qxF "$link" "$XS_DIR/xdg-open.log" || fail "browser not opened: $(xs_xdg_open_log)"

end=$((SECONDS + 120))
while kill -0 "$SETUP_PID" 2>/dev/null; do
  [ $SECONDS -le $end ] || fail "the second install still runs 120 s after Kadrix ended"
  sleep 0.2
done
rc=0; wait "$SETUP_PID" || rc=$?
[ $rc = 0 ] || fail "the second install ended with status $rc"
check_installed "$INST_W" "$INST" 0x034b

# 3. No shortcut key, then an install into another folder: the old copy is removed,
# one entry stays, the shortcuts point at the new folder and still have no key.
/usr/bin/python3 - "$CAPTURE_LNK" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0x40)
    f.write(bytes(2))
PY
# /D takes no quotes, so no spaces; ASCII, as Wine writes the shortcut's target in the
# ANSI code page only.
OTHER_W='C:\Apps\Kadrix'
OTHER=$(winepath -u "$OTHER_W" 2>/dev/null)
run_setup /S "/D=$OTHER_W"
[ ! -e "$INST" ] || fail "the old folder stays: $(ls -A "$INST")"
check_installed "$OTHER_W" "$OTHER" 0x0000

# 4. The silent uninstall, started while the installed Kadrix captures: it waits for
# it as the installer does (its tries are in the trace of the copy of itself it runs
# from the temporary folder; the call itself returns at once). The capture is then
# cancelled with the right button, and the uninstall's work must show.
KADRIX_EXE=$OTHER/kadrix.exe
win_run_traced
WINEDEBUG=-all,+file wine "$OTHER/uninstall.exe" /S >"$XS_DIR/uninstall.out" 2>"$XS_DIR/uninstall.trace" ||
  fail "uninstall.exe /S failed: $(cat "$XS_DIR/uninstall.out")"
end=$((SECONDS + 60))
until [ "$(tries "$XS_DIR/uninstall.trace")" -ge 2 ]; do
  [ -e "$OTHER/kadrix.exe" ] || fail "the uninstall removed kadrix.exe while Kadrix ran"
  [ $SECONDS -le $end ] || fail "the uninstall did not wait for the running Kadrix in 60 s ($(tries "$XS_DIR/uninstall.trace") tries)"
  sleep 0.2
done
[ -e "$CAPTURE_LNK" ] && [ -n "$(uninstall_values)" ] || fail "the uninstall removed things while Kadrix ran"
xdotool mousemove 300 300 click 3
win_wait_exit 30
end=$((SECONDS + 60))
until [ ! -e "$OTHER" ] && [ ! -e "$CAPTURE_LNK" ] && [ ! -e "$SETTINGS_LNK" ] &&
      [ ! -e "$SENDTO_LNK" ] && [ -z "$(uninstall_values)" ]; do
  [ $SECONDS -le $end ] || fail "after the uninstall: folder $(ls -A "$OTHER" 2>&1 | tr '\n' ' '),
shortcuts $(ls "$PROGRAMS" "$SENDTO" | grep -i kadrix | tr '\n' ' '), entry $(uninstall_values)"
  sleep 0.2
done
[ ! -e "$LOCAL/Programs" ] || fail "the programs folder the install made stays: $(ls -A "$LOCAL/Programs")"
[ "$(entries)" = 0 ] || fail "an uninstall entry stays"
grep -qF "\"SendURL\"=\"$URL\"" <<<"$(win_export)" || fail "the settings were removed: $(win_export)"
echo "installer: ok"
