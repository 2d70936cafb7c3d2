#!/usr/bin/env bash
# The upload history under Wine: a capture's link at the top of --history, a picture
# kept after a refused upload sent again with --upload (given as a Windows path: the
# stored bytes are the file's), --delete (then the link answers 404 and the history
# says "удалено"), and a file that is not a PNG, refused with nothing stored.
. "$(dirname "$0")/common.sh" "$1"
win_start 1024 768 1024x768+0+0
win_server
PATTERN=$XS_DIR/pattern.png
xs_pattern 1024 768 "$PATTERN"
xs_root_png "$PATTERN"
win_set ProxyServer none
# The prefix is shared by the tests: its history starts empty here.
shopt -s nullglob
for d in "$WINEPREFIX"/drive_c/users/*/AppData/Local/Kadrix; do rm -rf "$d"; done

# Runs kadrix.exe with ARGS (traced boxes), its standard output in cmd.out; the exit
# status in KRC. With --box TEXT, the box "Ошибка" must begin with TEXT (Wine's trace
# cuts long texts); it is closed.
run_cmd() {
  local box=
  if [ "$1" = --box ]; then box=$2; shift 2; fi
  : >"$XS_DIR/kadrix.out"
  WINEDEBUG=-all,+msgbox wine "$KADRIX_EXE" "$@" >"$XS_DIR/cmd.out" 2>"$XS_DIR/kadrix.out" &
  KADRIX_PID=$!
  XS_PIDS+=("$KADRIX_PID")
  if [ -n "$box" ]; then
    win_close_box Ошибка
    local got end=$((SECONDS + 10))
    until got=$(box_texts | tail -n1); [ -n "$got" ] && [ "${got#"$box"}" != "$got" ]; do
      [ $SECONDS -le $end ] || fail "kadrix.exe $*: box text '$got', expected '$box...'"
      sleep 0.1
    done
  fi
  win_wait_exit 60 checked
  KRC=$KADRIX_RC
  if [ -z "$box" ] && [ -n "$(win_messages)" ]; then fail "kadrix.exe $*: a box said $(win_messages)"; fi
}

# The texts of the boxes of the last run, also those that Wine's trace cut short.
box_texts() {
  /usr/bin/python3 - "$XS_DIR/kadrix.out" <<'PY'
import re, sys
codes = {"\\": "\\", "n": "\n", "t": "\t", "r": "\r", '"': '"'}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.search(r'MSGBOX_OnInit L"(.*)"(\.\.\.)?\s*$', line)
    if m:
        print(re.sub(r'\\([0-9a-fA-F]{4}|.)',
                     lambda h: chr(int(h.group(1), 16)) if len(h.group(1)) == 4
                     else codes.get(h.group(1), h.group(1)), m.group(1)))
PY
}

expect_top() {  # LINK [SUFFIX]: the top line of --history
  run_cmd --history
  [ "$KRC" = 0 ] || fail "--history: exit status $KRC"
  local top
  top=$(head -n1 "$XS_DIR/cmd.out" | tr -d '\r')
  [[ "$top" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ (.*)$ ]] ||
    fail "--history's top line: [$top]"
  [ "${BASH_REMATCH[1]}" = "$1${2:-}" ] || fail "--history's top line: [$top], expected [$1${2:-}]"
}

run_cmd --history
[ "$KRC" = 0 ] && [ ! -s "$XS_DIR/cmd.out" ] || fail "--history before any upload: $KRC [$(cat "$XS_DIR/cmd.out")]"

# A capture.
win_set SendURL "$URL"
win_run_traced
win_drag 1 100 100 140 130
win_wait_exit 30
[ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
pics=("$PICS"/*.png)
[ ${#pics[@]} = 1 ] || fail "${#pics[@]} pictures stored"
link="${URL%/sshots/load.php}/pics/$(basename "${pics[0]}")"
expect_top "$link"

# A refused upload keeps its picture; --upload sends the kept file.
closed=$(xs_refused_port)
win_set SendURL "http://127.0.0.1:$closed/sshots/load.php"
win_run_traced
win_drag 1 200 200 260 240
win_expect_box Ошибка "Не удалось соединиться с сервером."
win_wait_exit 30
kept=("$KEPT"/*.png)
[ ${#kept[@]} = 1 ] || fail "kept files: ${kept[*]:-none}"
cp "${kept[0]}" "$XS_DIR/kept.copy"
win_set SendURL "$URL"
: >"$XS_DIR/xdg-open.log"
run_cmd --upload "Z:${kept[0]//\//\\}"
[ "$KRC" = 0 ] || fail "--upload: exit status $KRC"
kept_link=$(tr -d '\r' <"$XS_DIR/cmd.out")
[ -n "$kept_link" ] && [ "$(wc -l <"$XS_DIR/cmd.out")" = 1 ] || fail "--upload printed [$kept_link]"
cmp -s "${kept[0]}" "$PICS/$(basename "$kept_link")" || fail "the stored bytes differ from the file"
cmp -s "${kept[0]}" "$XS_DIR/kept.copy" || fail "--upload changed the file"
[ "$(xclip -o -selection clipboard)" = "$kept_link" ] || fail "clipboard: $(xclip -o -selection clipboard)"
grep -qxF "$kept_link" "$XS_DIR/xdg-open.log" || fail "browser not opened: $(xs_xdg_open_log)"
expect_top "$kept_link"

# --delete: nothing shown; the link then answers 404 and the history says so.
run_cmd --delete "$kept_link"
[ "$KRC" = 0 ] || fail "--delete: exit status $KRC"
[ ! -s "$XS_DIR/cmd.out" ] || fail "--delete printed [$(cat "$XS_DIR/cmd.out")]"
code=$(xs_http_status "$kept_link")
[ "$code" = 404 ] || fail "the deleted link answers $code"
expect_top "$kept_link" " удалено"
run_cmd --box "Этой ссылки нет в истории загрузок." --delete "http://127.0.0.1:1/never.png"
[ "$KRC" = 1 ] || fail "--delete of an unknown link: exit status $KRC"

# A file that is not a PNG: refused, nothing sent.
posts=$(grep -c 'POST' "$XS_DIR/php.log" || true)
echo "not a picture" >"$XS_DIR/note.png"
run_cmd --box "Файл «Z:${XS_DIR//\//\\}\\note.png» не является целым PNG-файлом" \
  --upload "Z:${XS_DIR//\//\\}\\note.png"
[ "$KRC" = 1 ] || fail "--upload of a text: exit status $KRC"
[ "$(grep -c 'POST' "$XS_DIR/php.log" || true)" = "$posts" ] || fail "something was posted for the text"
expect_top "$kept_link" " удалено"
echo "history: ok"
