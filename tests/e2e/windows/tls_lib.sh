# shellcheck shell=bash
# Certificates for the Windows TLS tests, and trust in a test's own Wine prefix.
#   . tls_lib.sh
#   tls_make_certs DIR    makes, in DIR:
#     ca.pem             the test's CA (to be trusted)
#     good.pem/.key      localhost and 127.0.0.1, from the CA
#     dnsonly.pem/.key   localhost only (no IP address), from the CA
#     other.pem/.key     other.invalid only, from the CA
#     expired.pem/.key   localhost and 127.0.0.1, from the CA, expired last year
#     stranger.pem/.key  localhost and 127.0.0.1, from a CA nobody trusts
#     self.pem/.key      localhost and 127.0.0.1, self-signed
#   tls_trust_ca CA.pem   makes the prefix in $WINEPREFIX trust CA.pem (and only the
#                         test's CAs: what earlier runs added is removed first)

# A key and a certificate request for SAN in DIR/NAME.key and DIR/NAME.csr.
_tls_request() {
  local dir=$1 name=$2
  openssl req -new -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -out "$dir/$name.csr" \
    -subj "/CN=$name test server" 2>/dev/null
}

_tls_ext() {
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n'
  printf 'extendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$1"
}

# Signs DIR/NAME.csr with the CA CA (DIR/CA.pem, DIR/CA.key) for SAN, valid now.
_tls_sign() {
  local dir=$1 name=$2 ca=$3 san=$4
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$ca.pem" -CAkey "$dir/$ca.key" \
    -CAcreateserial -days 30 -sha256 -extfile <(_tls_ext "$san") -out "$dir/$name.pem" 2>/dev/null
}

_tls_ca() {
  local dir=$1 name=$2
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -out "$dir/$name.pem" \
    -days 30 -sha256 -subj "/CN=Kadrix test CA $name" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
}

tls_make_certs() {
  local dir=$1 both='DNS:localhost,IP:127.0.0.1'
  mkdir -p "$dir"
  _tls_ca "$dir" ca
  _tls_ca "$dir" strangerca
  for n in good dnsonly other expired stranger self; do _tls_request "$dir" $n; done
  _tls_sign "$dir" good ca "$both"
  _tls_sign "$dir" dnsonly ca 'DNS:localhost'
  _tls_sign "$dir" other ca 'DNS:other.invalid'
  _tls_sign "$dir" stranger strangerca "$both"
  openssl x509 -req -in "$dir/self.csr" -signkey "$dir/self.key" -days 30 -sha256 \
    -extfile <(_tls_ext "$both") -out "$dir/self.pem" 2>/dev/null
  # Expired: `openssl ca` is the tool that takes explicit validity dates.
  mkdir -p "$dir/db"
  : >"$dir/db/index.txt"
  cat >"$dir/db/ca.cnf" <<EOF
[ca]
default_ca = test
[test]
database = $dir/db/index.txt
new_certs_dir = $dir/db
serial = $dir/db/serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
[server]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = $both
EOF
  echo 1000 >"$dir/db/serial"
  local y
  y=$(($(date -u +%Y) - 1))
  openssl ca -batch -config "$dir/db/ca.cnf" -cert "$dir/ca.pem" -keyfile "$dir/ca.key" \
    -extensions server -startdate "$((y - 1))0101000000Z" -enddate "${y}0101000000Z" \
    -in "$dir/expired.csr" -out "$dir/expired.pem" -notext 2>/dev/null
  for n in good dnsonly other expired stranger self; do
    [ -s "$dir/$n.pem" ] || { echo "tls_make_certs: no $n.pem" >&2; return 1; }
  done
}

# The registry key of the current user's trusted roots (a store Wine's chain
# engine reads); each certificate is a key named by its SHA-1 thumbprint whose
# Blob is the serialized certificate (property 32: the encoded certificate).
TLS_ROOTS='HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates\Root\Certificates'

tls_trust_ca() {
  local pem=$1 dir
  dir=$(mktemp -d)
  openssl x509 -in "$pem" -outform DER -out "$dir/ca.der"
  /usr/bin/python3 - "$dir/ca.der" "$dir/ca.reg" "$TLS_ROOTS" <<'PY'
import hashlib, struct, sys
der = open(sys.argv[1], "rb").read()
blob = struct.pack("<III", 32, 1, len(der)) + der
thumb = hashlib.sha1(der).hexdigest().upper()
with open(sys.argv[2], "w") as f:
    f.write("REGEDIT4\n\n[%s\\%s]\n" % (sys.argv[3], thumb))
    f.write('"Blob"=hex:' + ",".join("%02x" % b for b in blob) + "\n")
PY
  wine reg delete "$TLS_ROOTS" /f >/dev/null 2>&1 || true
  wine reg import "Z:${dir//\//\\}\\ca.reg" >/dev/null 2>&1
  local rc=$?
  rm -rf "$dir"
  return $rc
}
