#!/usr/bin/env bash
# The right button ends the run without an upload; the settings key is created with
# six values on the first run, a plain-text password comes back protected, and a
# REG_DWORD value raises its error in the platform's error report.
. "$(dirname "$0")/common.sh" "$1"
win_start 1024 768 1024x768+0+0
win_server

# First run, right button in the middle of a drag: nothing is sent, six values.
win_run_traced
xdotool mousemove 100 100 mousedown 1; sleep 0.2
xdotool mousemove 200 200; sleep 0.2
xdotool mousedown 3; sleep 0.2
xdotool mouseup 3 mouseup 1
win_wait_exit 30
[ -z "$(ls -A "$PICS")" ] || fail "something was uploaded"
[ ! -s "$XS_DIR/xdg-open.log" ] || fail "browser opened"
export_text=$(win_export)
for v in '"SendURL"="http://localhost/sshots/load.php"' '"SendLogin"=""' '"ProxyServer"="auto"' \
         '"ProxyLogin"=""' '"SendPwd"=hex:' '"ProxyPwd"=hex:'; do
  grep -qF "$v" <<<"$export_text" || fail "after the first run: no $v in
$export_text"
done
[ "$(grep -c '^"' <<<"$export_text")" = 6 ] || fail "not six values"

# A REG_SZ password and a Cyrillic login stored as REG_EXPAND_SZ: used, then written
# back, the password as protected REG_BINARY, the login as the REG_SZ that only the
# program's save makes of it (the export shows REG_EXPAND_SZ as hex(2):...).
win_set SendURL "$URL"
win_set ProxyServer none
win_set SendPwd "пароль-42"
wreg add "$KEY" /v SendLogin /t REG_EXPAND_SZ /d "Пётр" /f
grep -qF '"SendLogin"=hex(2):' <<<"$(win_export)" || fail "the login is not REG_EXPAND_SZ: $(win_export)"
win_run_traced
xdotool mousemove 10 10 click 3
win_wait_exit 30
export_text=$(win_export)
grep -qF '"SendLogin"="Пётр"' <<<"$export_text" || fail "login not written back: $export_text"
grep -qF '"SendPwd"=hex:' <<<"$export_text" || fail "password not protected: $export_text"
! grep -q 'пароль' <<<"$export_text" || fail "password in the clear"

# A REG_DWORD value: the error report, captioned with the program's title.
wreg add "$KEY" /v ProxyServer /t REG_DWORD /d 3128 /f
win_run_traced --no-wait
win_expect_box Kadrix "Invalid data type for 'ProxyServer'"
WIN_ID=$(xs_wait_window '^Form1$' 30)
win_wait_viewable   # shown all the same
xdotool mousemove 10 10 click 3
win_wait_exit 30
echo "settings: ok"
