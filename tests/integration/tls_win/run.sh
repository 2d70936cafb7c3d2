#!/usr/bin/env bash
# Runs the Windows TLS test program under Wine against the peers of peer.py:
#   run.sh TEST.exe PREFIX
# PREFIX is the test's own Wine prefix (created once); it is made to trust the
# test's CA and nothing else of ours. Checks also that a rejected certificate's
# reason reaches the debugger output, and that the intermediate which the AIA peer
# leaves out was fetched from the address its certificate names (a plain HTTP server
# on loopback).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
EXE=$(readlink -f "$1")
export KADRIX_WINEPREFIX=$2 WINEPREFIX=$2
# shellcheck source=../../e2e/windows/tls_lib.sh
. "$ROOT/tests/e2e/windows/tls_lib.sh"

TMP=$(mktemp -d)
PEER= AIA_SERVER=
cleanup() {
  [ -n "$PEER" ] && kill "$PEER" 2>/dev/null
  [ -n "$AIA_SERVER" ] && kill "$AIA_SERVER" 2>/dev/null
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

DISPLAY= "$ROOT/cmake/wine-run.sh" hostname.exe >/dev/null 2>&1 || true
tls_make_certs "$TMP/certs"
tls_trust_ca "$TMP/certs/ca.pem" || { echo "cannot add the test CA to $WINEPREFIX" >&2; exit 1; }

# The AIA peer: a leaf from an intermediate that the peer does not send; the leaf's
# AIA names the intermediate on a loopback HTTP server (DER, as CAs publish it).
AIA_PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
C=$TMP/certs
mkdir -p "$TMP/aia"
openssl req -new -newkey rsa:2048 -nodes -keyout "$C/inter.key" -out "$C/inter.csr" \
  -subj "/CN=Kadrix test intermediate" 2>/dev/null
openssl x509 -req -in "$C/inter.csr" -CA "$C/ca.pem" -CAkey "$C/ca.key" -CAcreateserial -days 30 \
  -sha256 -out "$C/inter.pem" \
  -extfile <(printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n') \
  2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout "$C/aia.key" -out "$C/aia.csr" \
  -subj "/CN=aia test server" 2>/dev/null
openssl x509 -req -in "$C/aia.csr" -CA "$C/inter.pem" -CAkey "$C/inter.key" -CAcreateserial \
  -days 30 -sha256 -out "$C/aia.pem" -extfile <(
    printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n'
    printf 'extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n'
    printf 'authorityInfoAccess=caIssuers;URI:http://127.0.0.1:%s/inter.cer\n' "$AIA_PORT") \
  2>/dev/null
openssl x509 -in "$C/inter.pem" -outform DER -out "$TMP/aia/inter.cer" ||
  { echo "cannot make the AIA peer's certificates" >&2; exit 1; }
/usr/bin/python3 -m http.server "$AIA_PORT" --bind 127.0.0.1 --directory "$TMP/aia" \
  >/dev/null 2>"$TMP/aia.log" &
AIA_SERVER=$!
for _ in $(seq 100); do
  /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $AIA_PORT), 1)" \
    2>/dev/null && break
  sleep 0.1
done

mkfifo "$TMP/ports"
/usr/bin/python3 "$HERE/peer.py" "$TMP/certs" GOOD=echo:good DNSONLY=echo:dnsonly \
  OTHER=echo:other EXPIRED=echo:expired STRANGER=echo:stranger SELF=echo:self \
  TLS11=tls11:good PLAIN=plain CLOSE=close DRIP=drip AIA=echo:aia >"$TMP/ports" 2>"$TMP/peer.log" &
PEER=$!
while read -r name port; do
  [ "$name" = ready ] && break
  export "KADRIX_TLS_PORT_$name=$port"
done <"$TMP/ports"

status=0
DISPLAY= WINEDEBUG=-all,+debugstr "$ROOT/cmake/wine-run.sh" "$EXE" 2>"$TMP/debug.log" || status=$?
echo "--- peers"; cat "$TMP/peer.log"
grep -q 'kadrix: TLS with localhost: certificate expired or not yet valid' "$TMP/debug.log" ||
  { echo "FAIL: no reason on the debugger output" >&2; grep -a 'kadrix' "$TMP/debug.log" >&2; status=1; }
grep -q 'GOOD: TLSv1.2' "$TMP/peer.log" || { echo "FAIL: the good peer saw no TLS 1.2" >&2; status=1; }
grep -q 'GET /inter.cer' "$TMP/aia.log" ||
  { echo "FAIL: the intermediate was not fetched from its AIA address" >&2; cat "$TMP/aia.log" >&2; status=1; }
exit $status
