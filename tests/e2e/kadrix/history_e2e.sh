#!/usr/bin/env bash
# End-to-end cases of the upload history on X11, over kadrix_e2e.sh's desktop and
# endpoint: a capture's link at the top of --history, --upload of a kept picture,
# --delete (then the link answers 404 and the history says "удалено"), and files that
# --upload refuses before anything is sent.
# Usage: history_e2e.sh CASE   (as kadrix_e2e.sh)
set -euo pipefail

# Runs kadrix with ARGS in the background and waits for it; stdout and stderr in
# $XS_DIR/cmd.out and cmd.err, the exit status in KRC. With --box TEXT-PART, first
# reads the message box "Ошибка" and checks that it holds TEXT-PART.
run_kadrix() {
  local box=
  if [ "$1" = --box ]; then box=$2; shift 2; fi
  "$KADRIX" "$@" >"$XS_DIR/cmd.out" 2>"$XS_DIR/cmd.err" &
  KPID=$!
  if [ -n "$box" ]; then
    box_text "Ошибка"
    grep -qF -- "$box" <<<"$BOX_TEXT" || fail "kadrix $*: the box says [$BOX_TEXT]"
  fi
  wait_exit 60 checked
}

history_lines() {
  "$KADRIX" --history 2>"$XS_DIR/history.err" || fail "--history: exit status $?"
  [ ! -s "$XS_DIR/history.err" ] || fail "--history wrote on stderr: $(cat "$XS_DIR/history.err")"
}

# The top line of --history is LINK at a time of the form YYYY-MM-DD HH:MM:SS, with
# SUFFIX after it (empty or " удалено").
expect_top() {
  local link=$1 suffix=${2:-} top
  top=$(history_lines | head -n1)
  [[ "$top" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ (.*)$ ]] ||
    fail "--history's top line: [$top]"
  expect_eq "--history's top line" "$link$suffix" "${BASH_REMATCH[1]}"
}

case_history_road() {
  setup
  unset XDG_STATE_HOME
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  local history=$HOME/.local/state/kadrix/history link kept_link
  [ -z "$(history_lines)" ] || fail "--history before any upload: [$(history_lines)]"

  # A capture: its link on top.
  start_kadrix
  drag 1 100 200 180 260
  wait_exit
  expect_eq "capture: exit status" 0 "$KRC"
  expect_upload 100 200 81 61
  link=$(clipboard)
  expect_top "$link"
  expect_eq "history's mode" 600 "$(stat -c %a "$history")"
  ! history_lines | grep -q 'delete' || fail "--history shows a deletion address"

  # A picture kept after a failed upload, sent again with --upload.
  settings "SendURL = \"http://127.0.0.1:$PORT/busy/load.php\"" "ProxyServer = \"direct\""
  fresh_run
  start_kadrix
  drag 1 300 300 340 330
  box_text "Ошибка"
  wait_exit
  expect_kept 300 300 41 31
  cp "$KEPT_PNG" "$XS_DIR/kept.copy"
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  run_kadrix --upload "$KEPT_PNG"
  expect_eq "--upload: exit status" 0 "$KRC"
  kept_link=$(cat "$XS_DIR/cmd.out")
  [ -n "$kept_link" ] && [ "$(wc -l <"$XS_DIR/cmd.out")" = 1 ] || fail "--upload printed [$kept_link]"
  [ ! -s "$XS_DIR/cmd.err" ] || fail "--upload wrote on stderr: $(cat "$XS_DIR/cmd.err")"
  cmp -s "$KEPT_PNG" "$PICS/$(basename "$kept_link")" || fail "the stored bytes differ from the file"
  cmp -s "$KEPT_PNG" "$XS_DIR/kept.copy" || fail "--upload changed the file"
  expect_eq "clipboard after --upload" "$kept_link" "$(clipboard)"
  expect_eq "opened links" "$(printf 'argc=1\n%s' "$kept_link")" "$(xs_xdg_open_log)"
  expect_top "$kept_link"

  # --delete: the picture goes, the link answers 404, the history says so.
  run_kadrix --delete "$kept_link"
  expect_eq "--delete: exit status" 0 "$KRC"
  [ ! -s "$XS_DIR/cmd.out" ] && [ ! -s "$XS_DIR/cmd.err" ] ||
    fail "--delete said [$(cat "$XS_DIR/cmd.out" "$XS_DIR/cmd.err")]"
  expect_eq "the deleted link answers" 404 \
    "$(xs_http_status "$kept_link")"
  expect_top "$kept_link" " удалено"
  expect_eq "--history's second line" "$link" "$(history_lines | sed -n 2p | cut -d' ' -f3-)"
  # A second time it is refused, and nothing is sent.
  run_kadrix --box "Эта картинка уже удалена." --delete "$kept_link"
  expect_eq "second --delete: exit status" 1 "$KRC"
  run_kadrix --box "Этой ссылки нет в истории загрузок." --delete "http://127.0.0.1:$PORT/never.png"
  expect_eq "--delete of an unknown link: exit status" 1 "$KRC"
  ! grep -q 'delete=' "$XS_DIR/kadrix.log" "$XS_DIR/cmd.out" "$XS_DIR/cmd.err" ||
    fail "a deletion address was shown"
}

# Files that are not whole PNGs within the endpoint's bounds: a clear message, exit 1,
# nothing sent and the history unchanged.
case_history_refused_files() {
  setup
  unset XDG_STATE_HOME
  settings "SendURL = \"$URL\"" "ProxyServer = \"direct\""
  local files=$XS_DIR/files
  mkdir -p "$files"
  echo "not a picture" >"$files/note.png"
  convert -size 20x10 xc:red "$files/whole.png"
  head -c -5 "$files/whole.png" >"$files/cut.png"
  truncate -s 21M "$files/huge.png"
  local row file says
  for row in "note.png|не является целым PNG-файлом" "cut.png|не является целым PNG-файлом" \
             "huge.png|слишком велик: сервер принимает файлы не больше 20 МиБ" \
             "missing.png|не найден"; do
    IFS='|' read -r file says <<<"$row"
    run_kadrix --box "$says" --upload "$files/$file"
    expect_eq "--upload $file: exit status" 1 "$KRC"
    grep -qF -- "$says" "$XS_DIR/cmd.err" || fail "--upload $file: stderr [$(cat "$XS_DIR/cmd.err")]"
  done
  expect_nothing_sent
  expect_eq "--history" "" "$(history_lines)"
}

here=$(cd "$(dirname "$0")" && pwd)
. "$here/kadrix_e2e.sh" "$@"
