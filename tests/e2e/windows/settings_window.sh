#!/usr/bin/env bash
# kadrix.exe --settings under Wine, driven through the dialog's controls: a wrong
# address keeps the dialog open; every field set and saved into the registry with the
# passwords as protected REG_BINARY; a damaged value is shown with its error, kept
# while untouched and replaced when changed. Then the command line's answers (message boxes, exit codes).
# Usage: settings_window.sh KADRIX_EXE DIALOG_DRIVER_EXE
. "$(dirname "$0")/common.sh" "$1"
DRIVER=$(readlink -f "${2:?dialog_driver.exe}")
win_start 1024 768 1024x768+0+0

drive() { wine "$DRIVER" KadrixSettings "$@" 2>/dev/null | tr -d '\r'; }
settings_run() {
  wine "$KADRIX_EXE" --settings >"$XS_DIR/kadrix.out" 2>&1 &
  KADRIX_PID=$!
  XS_PIDS+=("$KADRIX_PID")
}
# Control identifiers of the dialog: field edits 100 + field, radio buttons 200-202,
# the problem line 220, Save 1, Cancel 2.
URL_ID=100 LOGIN_ID=101 PWD_ID=102 HOST_ID=104 PORT_ID=105 PLOGIN_ID=106 PPWD_ID=107
MANUAL_ID=202 PROBLEM_ID=220

win_set SendURL "http://127.0.0.1:9/sshots/load.php"
wreg add "$KEY" /v ProxyLogin /t REG_DWORD /d 7 /f
wreg add "$KEY" /v ProxyServer /t REG_MULTI_SZ /d 'a\0b' /f
settings_run
out=$(drive statics "text:$URL_ID") || fail "no settings dialog: $out"
for name in ProxyLogin ProxyServer; do
  grep -qF "Invalid data type for '$name'" <<<"$out" || fail "damaged $name not shown: $out"
done
grep -qxF "http://127.0.0.1:9/sshots/load.php" <<<"$out" || fail "address not shown: $out"

out=$(drive "set:$URL_ID:ftp://127.0.0.1/x" "click:1" "text:$PROBLEM_ID") || fail "$out"
grep -qF "Адрес сервера должен быть ссылкой http:// или https://" <<<"$out" ||
  fail "wrong address accepted: $out"
kill -0 "$KADRIX_PID" 2>/dev/null || fail "the dialog closed on a wrong address"

drive "set:$URL_ID:http://127.0.0.1:8080/up.php" "set:$LOGIN_ID:Пётр" "set:$PWD_ID:пароль-42" \
  "click:$MANUAL_ID" "set:$HOST_ID:proxy.lan" "set:$PORT_ID:3128" "set:$PPWD_ID:proxy secret" \
  "click:1" gone >/dev/null || fail "cannot fill the dialog"
win_wait_exit 30
export_text=$(win_export)
for v in '"SendURL"="http://127.0.0.1:8080/up.php"' '"SendLogin"="Пётр"' '"SendPwd"=hex:' \
         '"ProxyServer"="proxy.lan:3128"' '"ProxyLogin"=dword:00000007' '"ProxyPwd"=hex:'; do
  grep -qF "$v" <<<"$export_text" || fail "after saving: no $v in
$export_text"
done
! grep -q 'пароль\|proxy secret' <<<"$export_text" || fail "a password in the clear"

# The second time the kept password is not shown, and Cancel changes nothing.
settings_run
out=$(drive "text:$PWD_ID" "text:$HOST_ID" "set:$LOGIN_ID:nobody" "click:2" gone) || fail "$out"
[ "$out" = "$(printf '\nproxy.lan')" ] || fail "second look: [$out]"
win_wait_exit 30
[ "$(win_export)" = "$export_text" ] || fail "Cancel changed the settings"

# The command line: each answer in a message box, with its exit status.
for row in "--version|0|Kadrix 1.0" "--help|0|--settings" "--bogus|2|--bogus"; do
  IFS='|' read -r arg want_rc want_text <<<"$row"
  WINEDEBUG=-all,+msgbox wine "$KADRIX_EXE" "$arg" >"$XS_DIR/kadrix.out" 2>&1 &
  KADRIX_PID=$!
  win_close_box Kadrix
  rc=0; wait "$KADRIX_PID" || rc=$?
  [ "$rc" = "$want_rc" ] || fail "$arg: exit status $rc, expected $want_rc"
  grep -qF -- "$want_text" <<<"$(win_messages)$(grep -o "MSGBOX_OnInit.*" "$XS_DIR/kadrix.out")" ||
    fail "$arg: box says [$(cat "$XS_DIR/kadrix.out")]"
done
echo "settings_window: ok"
