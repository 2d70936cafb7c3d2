#!/usr/bin/env bash
# Runs the Windows TLS test program under Wine against the peers of peer.py:
#   run.sh TEST.exe PREFIX
# PREFIX is the test's own Wine prefix (created once); it is made to trust the
# test's CA and nothing else of ours. Checks also that a rejected certificate's
# reason reaches the debugger output.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
EXE=$(readlink -f "$1")
export KADRIX_WINEPREFIX=$2 WINEPREFIX=$2
# shellcheck source=../../e2e/windows/tls_lib.sh
. "$ROOT/tests/e2e/windows/tls_lib.sh"

TMP=$(mktemp -d)
PEER=
cleanup() {
  [ -n "$PEER" ] && kill "$PEER" 2>/dev/null
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

DISPLAY= "$ROOT/cmake/wine-run.sh" hostname.exe >/dev/null 2>&1 || true
tls_make_certs "$TMP/certs"
tls_trust_ca "$TMP/certs/ca.pem" || { echo "cannot add the test CA to $WINEPREFIX" >&2; exit 1; }

mkfifo "$TMP/ports"
/usr/bin/python3 "$HERE/peer.py" "$TMP/certs" GOOD=echo:good DNSONLY=echo:dnsonly \
  OTHER=echo:other EXPIRED=echo:expired STRANGER=echo:stranger SELF=echo:self \
  TLS11=tls11:good PLAIN=plain CLOSE=close DRIP=drip >"$TMP/ports" 2>"$TMP/peer.log" &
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
exit $status
