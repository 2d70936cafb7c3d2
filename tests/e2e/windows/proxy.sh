#!/usr/bin/env bash
# "auto" as the user's Internet settings mean it, each run through the real WinHTTP:
#   - a configuration script, served on loopback, that sends the upload through squid;
#   - a static list whose first proxy refuses connections: the upload goes on to squid;
#   - a static proxy per scheme (http=...;https=...): squid;
#   - a static proxy that refuses, with the upload's host in the bypass list: straight
#     to the server, squid sees nothing.
. "$(dirname "$0")/common.sh" "$1"
win_start 1024 768 1024x768+0+0
win_server
command -v squid >/dev/null || command -v /usr/sbin/squid >/dev/null || fail "no squid"

sq=$XS_DIR/squid
mkdir -p "$sq"
chmod 777 "$sq"
chmod 711 "$XS_DIR"
squid_port=$(xs_free_port)
refusing_port=$(xs_free_port)  # nothing listens there
cat >"$sq/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
acl local src 127.0.0.0/8
http_access allow local
http_access deny all
cache deny all
cache_mem 8 MB
pid_filename $sq/squid.pid
access_log stdio:$sq/access.log
cache_log $sq/cache.log
coredump_dir $sq
shutdown_lifetime 1 seconds
CONF
xs_bg /usr/sbin/squid -N -f "$sq/squid.conf"
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$squid_port") 2>/dev/null && break; sleep 0.1; done
(exec 3<>"/dev/tcp/127.0.0.1/$squid_port") 2>/dev/null || { cat "$sq/cache.log" >&2; fail "squid did not start"; }

# The configuration script, on its own loopback server.
mkdir -p "$XS_DIR/pac"
cat >"$XS_DIR/pac/proxy.pac" <<PAC
function FindProxyForURL(url, host) {
  if (shExpMatch(url, "*/sshots/load.php")) return "PROXY 127.0.0.1:$squid_port";
  return "DIRECT";
}
PAC
pac_port=$(xs_free_port)
xs_bg php -S "127.0.0.1:$pac_port" -t "$XS_DIR/pac" >"$XS_DIR/pac.log" 2>&1
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$pac_port") 2>/dev/null && break; sleep 0.05; done

INET='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
# internet_settings FLAGS PROXY BYPASS SCRIPT: the user's settings as Windows keeps
# them: DefaultConnectionSettings (version 0x46, a counter, the flags: 2 static proxy,
# 4 script; the proxy, the bypass list, the script's address), which WinHTTP reads,
# and ProxyEnable, ProxyServer and ProxyOverride beside it.
internet_settings() {
  local hex
  hex=$(/usr/bin/python3 - "$@" <<'PY'
import struct, sys
flags, proxy, bypass, script = int(sys.argv[1]), *(a.encode() for a in sys.argv[2:])
blob = struct.pack("<III", 0x46, 1, flags)
for text in (proxy, bypass, script):
    blob += struct.pack("<I", len(text)) + text
print((blob + b"\0" * 32).hex())
PY
) || fail "cannot make the connection settings"
  wreg add "$INET\\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$hex" /f
  wreg add "$INET" /v ProxyEnable /t REG_DWORD /d $((($1 & 2) != 0)) /f
  wreg add "$INET" /v ProxyServer /t REG_SZ /d "$2" /f
  wreg add "$INET" /v ProxyOverride /t REG_SZ /d "$3" /f
}

# upload WHAT: one run that must store one picture with no message and exit status 0.
upload() {
  local what=$1 rc=0
  rm -f "$PICS"/*.png
  win_run_traced
  win_drag 1 50 60 80 90
  win_wait_exit 60 checked
  rc=$KADRIX_RC
  [ -z "$(win_messages)" ] || fail "$what: message shown: $(win_messages)"
  [ "$rc" = 0 ] || fail "$what: exit status $rc"
  shopt -s nullglob
  local pics=("$PICS"/*.png)
  shopt -u nullglob
  [ ${#pics[@]} = 1 ] || fail "$what: ${#pics[@]} pictures stored"
  grep -qF "$(basename "${pics[0]}")" <(xclip -o -selection clipboard) || fail "$what: clipboard"
}
posts() { grep -c "POST $URL" "$sq/access.log" || true; }

win_set SendURL "$URL"
win_set ProxyServer auto

internet_settings 4 "" "" "http://127.0.0.1:$pac_port/proxy.pac"
upload "script"
grep -q 'GET /proxy.pac' "$XS_DIR/pac.log" || fail "the script was not fetched: $(cat "$XS_DIR/pac.log")"
[ "$(posts)" = 1 ] || fail "the upload did not go through squid: $(cat "$sq/access.log")"

internet_settings 2 "127.0.0.1:$refusing_port;127.0.0.1:$squid_port" "" ""
upload "a list with a refusing first proxy"
[ "$(posts)" = 2 ] || fail "the list's second proxy was not used: $(cat "$sq/access.log")"

internet_settings 2 "http=127.0.0.1:$squid_port;https=127.0.0.1:$squid_port" "" ""
upload "a proxy per scheme"
[ "$(posts)" = 3 ] || fail "the per-scheme proxy was not used: $(cat "$sq/access.log")"

internet_settings 2 "http=127.0.0.1:$refusing_port;https=127.0.0.1:$refusing_port" \
  "<local>;*.corp.example;127.0.0.*" ""
upload "a bypassed host"
[ "$(posts)" = 3 ] || fail "the bypassed upload went through squid: $(cat "$sq/access.log")"
echo "proxy: ok"
