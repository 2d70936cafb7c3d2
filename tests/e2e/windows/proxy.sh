#!/usr/bin/env bash
# "auto": the user's Internet settings name a configuration script, served on loopback,
# that sends the upload through squid; the picture goes through the proxy.
. "$(dirname "$0")/common.sh" "$1"
win_start 1024 768 1024x768+0+0
win_server
command -v squid >/dev/null || command -v /usr/sbin/squid >/dev/null || fail "no squid"

sq=$XS_DIR/squid
mkdir -p "$sq"
chmod 777 "$sq"
chmod 711 "$XS_DIR"
squid_port=$(xs_free_port)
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

# DefaultConnectionSettings: version 0x46, a counter, flags 4 (script), no static
# proxy, no bypass list, the script's address.
hex=$(/usr/bin/python3 - "http://127.0.0.1:$pac_port/proxy.pac" <<'PY'
import struct, sys
url = sys.argv[1].encode()
blob = struct.pack("<III", 0x46, 1, 4) + struct.pack("<I", 0) + struct.pack("<I", 0)
blob += struct.pack("<I", len(url)) + url + b"\0" * 32
print(blob.hex())
PY
)
wreg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
  /v DefaultConnectionSettings /t REG_BINARY /d "$hex" /f
win_set SendURL "$URL"
win_set ProxyServer auto

win_run_traced
win_drag 1 50 60 80 90
win_wait_exit 60
[ -z "$(win_messages)" ] || fail "message shown: $(win_messages)"
grep -q 'GET /proxy.pac' "$XS_DIR/pac.log" || fail "the script was not fetched: $(cat "$XS_DIR/pac.log")"
grep -q "POST $URL" "$sq/access.log" || fail "the upload did not go through squid: $(cat "$sq/access.log")"
shopt -s nullglob
pics=("$PICS"/*.png)
[ ${#pics[@]} = 1 ] || fail "${#pics[@]} pictures stored"
grep -qF "$(basename "${pics[0]}")" <(xclip -o -selection clipboard) || fail "clipboard"
echo "proxy: ok"
