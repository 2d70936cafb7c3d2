#!/usr/bin/env bash
# kadrix.exe --settings under Wine, its history tab read back through the list view:
# two captures listed newest first with time, link and size; copy puts a link on the
# clipboard, open hands it to the browser; a deletion confirmed in the task dialog
# removes that picture from the server and marks the row; one the server refuses says
# so and changes nothing. The mark is there the next time.
# Usage: settings_history.sh KADRIX_EXE DIALOG_DRIVER_EXE
. "$(dirname "$0")/common.sh" "$1"
DRIVER=$(readlink -f "${2:?dialog_driver.exe}")
win_start 1024 768 1024x768+0+0
win_server
xs_pattern 1024 768 "$XS_DIR/p.png"
xs_root_png "$XS_DIR/p.png"
win_set SendURL "$URL"
win_set ProxyServer none

drive() { wine "$DRIVER" KadrixSettings "$@" 2>/dev/null | tr -d '\r'; }
confirm() { wine "$DRIVER" "title=Kadrix — удаление" "$@" 2>/dev/null | tr -d '\r'; }
settings_run() {
  wine "$KADRIX_EXE" --settings >"$XS_DIR/kadrix.out" 2>&1 &
  KADRIX_PID=$!
  XS_PIDS+=("$KADRIX_PID")
}
exit_status() {  # waits for kadrix.exe and checks that it ended with 0
  win_wait_exit 30 checked
  [ "$KADRIX_RC" = 0 ] || fail "$1: kadrix.exe ended with $KADRIX_RC"
}
clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }
# Control identifiers of the dialog: the tab control 250, the list 300, its buttons
# copy 301, open 302, delete 303, its message line 304; the confirmation's "Удалить" 310.
TABS=250 LIST=300 COPY=301 OPEN=302 DELETE=303 SAID=304 YES=310

# A history of this test's own: the prefix is shared by the Windows tests.
local_appdata=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
history_dir=$(winepath -u "$local_appdata\\Kadrix" 2>/dev/null)
[ -n "$history_dir" ] || fail "no Local AppData folder in the prefix"
rm -rf "$history_dir"

links=() pics=()
for rect in "100 100 299 149" "400 300 409 309"; do
  win_run
  # shellcheck disable=SC2086
  win_drag 1 $rect
  win_wait_exit 30
  pic=$(ls -t "$PICS"/*.png 2>/dev/null | head -n1)
  [ -n "$pic" ] || fail "the capture stored nothing: $(cat "$XS_DIR/kadrix.out")"
  pics+=("$pic")
  links+=("${URL%/sshots/load.php}/pics/$(basename "$pic")")
done
[ "${pics[0]}" != "${pics[1]}" ] || fail "the two captures stored one picture"
[ -s "$history_dir/history" ] || fail "no history at $history_dir"
: >"$XS_DIR/xdg-open.log"

settings_run
out=$(drive "tab:$TABS:1" "rows:$LIST") || fail "no history tab: $out"
mapfile -t rows <<<"$out"
[ "${#rows[@]}" = 2 ] || fail "rows: [$out]"
when='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
[[ "${rows[0]}" =~ ^$when\ \|\ ${links[1]//./\\.}\ \|\ 10\ ×\ 10,\ [0-9]+\ байт\ \|\ $ ]] ||
  fail "newest row: [${rows[0]}]"
[[ "${rows[1]}" =~ ^$when\ \|\ ${links[0]//./\\.}\ \|\ 200\ ×\ 50,\ [0-9]+\ (байт|КБ)\ \|\ $ ]] ||
  fail "older row: [${rows[1]}]"

drive "select:$LIST:1" "click:$COPY" "select:$LIST:0" "click:$OPEN" >/dev/null ||
  fail "cannot copy or open"
end=$((SECONDS + 10))
until [ "$(clipboard)" = "${links[0]}" ]; do
  [ $SECONDS -le $end ] || fail "clipboard after copy: [$(clipboard)]"
  sleep 0.1
done
until grep -qxF "${links[1]}" "$XS_DIR/xdg-open.log"; do
  [ $SECONDS -le $end ] || fail "opened links: [$(xs_xdg_open_log)]"
  sleep 0.1
done

# The older one taken back, after the question.
drive "select:$LIST:1" "click:$DELETE" >/dev/null || fail "cannot ask for the deletion"
out=$(confirm statics "click:$YES") || fail "no confirmation: $out"
grep -qF "${links[0]}" <<<"$out" || fail "the question does not name the link: $out"
out=$(drive "wait:$LIST:1:3:удалено" "text:$SAID") || fail "the row was not marked: $out"
[ "$out" = "Снимок удалён с сервера." ] || fail "outcome shown: [$out]"
[ ! -e "${pics[0]}" ] || fail "the picture is still stored"
[ -e "${pics[1]}" ] || fail "the other picture went too"
[ "$(xs_http_status "${links[0]}")" = 404 ] || fail "the deleted link still answers"

# The server no longer has the newer one: it says so, and the row stays as it was.
rm -f "${pics[1]}"
drive "select:$LIST:0" "click:$DELETE" >/dev/null || fail "cannot ask for the second deletion"
confirm "click:$YES" >/dev/null || fail "no second confirmation"
end=$((SECONDS + 30))
until out=$(drive "text:$SAID") && [[ "$out" == "Картинку не удалось удалить. Сервер вернул ошибку 404"* ]]; do
  [ $SECONDS -le $end ] || fail "no refusal shown: [$out]"
  sleep 0.2
done
out=$(drive "rows:$LIST") || fail "$out"
grep -F "${links[1]}" <<<"$out" | grep -q ' | $' || fail "a refused deletion marked the row: $out"
drive "click:2" gone >/dev/null || fail "no Cancel"
exit_status "the first look"
! grep -qF -- "?delete=" "$XS_DIR/kadrix.out" || fail "a deletion address was logged"

# The mark was kept.
settings_run
out=$(drive "tab:$TABS:1" "rows:$LIST" "click:2" gone) || fail "no history tab the second time: $out"
grep -F "${links[0]}" <<<"$out" | grep -q ' | удалено$' || fail "second look: $out"
exit_status "the second look"
echo "settings_history: ok"
