#!/usr/bin/env bash
# End-to-end cases of the upload history on sway, over kadrix_wl_e2e.sh's session and
# endpoint: a capture's link at the top of --history, --upload of a kept picture,
# --delete (then the link answers 404 and the history says "удалено"), and a file that
# is not a PNG, refused with nothing stored.
# Usage: history_wl_e2e.sh CASE   (as kadrix_wl_e2e.sh)
set -euo pipefail

# Runs kadrix as the session's user with ARGS; stdout and stderr in cmd.out and
# cmd.err of the session's folder, the exit status in KRC. With --box TEXT, first
# reads the message box "Ошибка" (which must say TEXT exactly) and closes it.
run_kadrix() {
  local box=
  if [ "$1" = --box ]; then box=$2; shift 2; fi
  "${WS_AS[@]}" "$KADRIX_RUN" "$@" >"$WS_DIR/cmd.out" 2>"$WS_DIR/cmd.err" &
  KPID=$!
  if [ -n "$box" ]; then
    local text
    text=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_text.py" "Ошибка" 30) ||
      fail "kadrix $*: no message box readable through AT-SPI; windows: $(ws_windows "$KPID")"
    expect_eq "kadrix $*: message" "$box" "$text"
    wait_box_focused
    ws_key Return
  fi
  wait_exit checked
}

history_lines() {
  ws_as "$KADRIX_RUN" --history 2>"$WS_DIR/history.err" || fail "--history: exit status $?"
  [ ! -s "$WS_DIR/history.err" ] || fail "--history wrote on stderr: $(cat "$WS_DIR/history.err")"
}

expect_top() {  # LINK [SUFFIX]: the top line of --history
  local top
  top=$(history_lines | head -n1)
  [[ "$top" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ (.*)$ ]] ||
    fail "--history's top line: [$top]"
  expect_eq "--history's top line" "$1${2:-}" "${BASH_REMATCH[1]}"
}

case_history_road() {
  setup "$TWO" "$SECOND"
  unset XDG_PICTURES_DIR XDG_STATE_HOME
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  [ -z "$(history_lines)" ] || fail "--history before any upload: [$(history_lines)]"

  start_kadrix
  drag left 1850 400 2010 520
  wait_exit
  expect_eq "capture: exit status" 0 "$KRC"
  expect_upload "$LAYOUT" 1850 400 161 121
  local link history=$HOME/.local/state/kadrix/history
  link=$(clipboard)
  expect_top "$link"
  expect_eq "history's mode and owner" "600 $(id -un "$WS_UID")" "$(stat -c '%a %U' "$history")"

  # A refused upload keeps the picture; --upload sends that file.
  fresh_run
  local closed kept kept_link
  closed=$(xs_refused_port)
  settings "SendURL = \"http://127.0.0.1:$closed/sshots/load.php\"" "ProxyServer = \"direct\""
  start_kadrix
  drag left 100 100 140 130
  run_kadrix_box_of_capture
  kept=$(find "$(kept_dir)" -type f)
  [ "$(wc -l <<<"$kept")" = 1 ] && [ -n "$kept" ] || fail "expected one kept picture, got [$kept]"
  cp "$kept" "$WS_DIR/kept.copy"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  : >"$USER_DIR/xdg-open.log"
  run_kadrix --upload "$kept"
  expect_eq "--upload: exit status" 0 "$KRC"
  [ ! -s "$WS_DIR/cmd.err" ] || fail "--upload wrote on stderr: $(cat "$WS_DIR/cmd.err")"
  kept_link=$(cat "$WS_DIR/cmd.out")
  cmp -s "$kept" "$PICS/$(basename "$kept_link")" || fail "the stored bytes differ from the file"
  cmp -s "$kept" "$WS_DIR/kept.copy" || fail "--upload changed the file"
  expect_eq "clipboard after --upload" "$kept_link" "$(clipboard)"
  expect_eq "opened links" "$(printf 'argc=1\n%s' "$kept_link")" "$(opened)"
  expect_top "$kept_link"

  run_kadrix --delete "$kept_link"
  expect_eq "--delete: exit status" 0 "$KRC"
  [ ! -s "$WS_DIR/cmd.out" ] && [ ! -s "$WS_DIR/cmd.err" ] ||
    fail "--delete said [$(cat "$WS_DIR/cmd.out" "$WS_DIR/cmd.err")]"
  expect_eq "the deleted link answers" 404 \
    "$(xs_http_status "$kept_link")"
  expect_top "$kept_link" " удалено"

  # A file that is not a PNG: refused before anything is sent.
  local posts
  posts=$(grep -c 'POST' "$WS_DIR/php.log" || true)
  echo "not a picture" >"$WS_DIR/note.png"
  chmod 0644 "$WS_DIR/note.png"
  run_kadrix --box "Файл «$WS_DIR/note.png» не является целым PNG-файлом: отправить можно только картинку PNG. Ничего не отправлено." \
    --upload "$WS_DIR/note.png"
  expect_eq "--upload of a text: exit status" 1 "$KRC"
  expect_eq "posts after the refused file" "$posts" "$(grep -c 'POST' "$WS_DIR/php.log" || true)"
  expect_top "$kept_link" " удалено"
}

# The capture's message box after a refused upload, read and closed.
run_kadrix_box_of_capture() {
  local text
  text=$(ws_as /usr/bin/python3 "$WS_DIR/app/atspi_text.py" "Ошибка" 30) ||
    fail "no message box readable through AT-SPI; windows: $(ws_windows "$KPID")"
  expect_eq "message" "Не удалось соединиться с сервером." "$text"
  wait_box_focused
  ws_key Return
  wait_exit
}

here=$(cd "$(dirname "$0")" && pwd)
. "$here/kadrix_wl_e2e.sh" "$@"
