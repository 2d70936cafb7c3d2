#!/usr/bin/env bash
# The endpoint's Debian package, kadrix-server, as an administrator meets it: built by
# the README's commands beside the program's package, checked by lintian (no error, no
# warning), installed with apt where Apache runs PHP, a user added with htpasswd, a
# capture uploaded by the real kadrix through Basic authentication and served; the same
# behind nginx with PHP-FPM and the package's snippet; the cleanup service's command;
# then purged, leaving the pictures and nothing else. Installs into the system and
# starts Apache (port 80 on loopback), nginx and PHP-FPM: run it as root on a CI machine.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_eq() {  # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKADRIX_TESTS=OFF >/dev/null
cmake --build build-release >/dev/null
[ "$(id -u)" = 0 ] || fail "run as root: the package is installed into the system"
for p in apache2 libapache2-mod-php apache2-utils nginx php-fpm php-cli lintian; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    fail "$p is not installed (scripts/install-deps.sh test)"
done
exec {lock}>/run/kadrix-package-test.lock
flock -w 1800 "$lock" || fail "another run of the package test held the machine for 30 minutes"
! dpkg-query -W -f='${Status}' kadrix-server 2>/dev/null | grep -q 'install ok' ||
  fail "a kadrix-server package is already installed here; remove it first"
[ ! -e /var/lib/kadrix-server ] || fail "/var/lib/kadrix-server is left from elsewhere"

(cd build-release && rm -f kadrix_*.deb kadrix-server_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build-release/kadrix-server_*_all.deb)
[ "$(wc -l <<<"$deb")" = 1 ] || fail "expected one server package, got: $deb"
[ -n "$(ls build-release/kadrix_*.deb)" ] || fail "the program's package is not beside it"
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq Architecture all "$(field Architecture)"
expect_eq Depends "libapache2-mod-php | php-fpm, php-cli, apache2-utils" "$(field Depends)"
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
expect_eq conffiles "/etc/kadrix-server/config.php
/etc/apache2/conf-available/kadrix-server.conf
/etc/nginx/snippets/kadrix-server.conf" "$conffiles"
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/share/kadrix-server/load.php ./usr/share/kadrix-server/cleanup.php \
         ./usr/share/kadrix-server/config.php ./lib/systemd/system/kadrix-server-cleanup.service \
         ./lib/systemd/system/kadrix-server-cleanup.timer ./usr/share/doc/kadrix-server/README.md; do
  grep -qxF "$f" <<<"$files" || fail "not in the package: $f"
done
cmp -s server/sshots/load.php <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/kadrix-server/load.php) ||
  fail "the packaged load.php is not server/sshots/load.php"

lint=$(lintian --allow-root --fail-on error,warning "$deb" 2>&1) || fail "lintian: $lint"
echo "lintian: ${lint:-clean}"

tmp=$(mktemp -d)
chmod 755 "$tmp"
pids=() apache_started= fpm_socket=
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -z "$apache_started" ] || apache2ctl stop >/dev/null 2>&1 || true
  [ -z "$fpm_socket" ] || /usr/lib/php/php-fpm-socket-helper remove /run/php/php-fpm.sock \
    /etc/php/8.2/fpm/pool.d/www.conf 82 || true
  rm -f /etc/apache2/conf-enabled/kadrix-test-name.conf
  apt-get -o DPkg::Lock::Timeout=300 purge -y kadrix-server >/dev/null 2>&1 || true
  rm -rf /var/lib/kadrix-server "$tmp"
}
trap cleanup EXIT

apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "./$deb"

# What the installation made.
store=/var/lib/kadrix-server/pics
mode() { stat -c '%a %U:%G' "$1"; }
expect_eq "the store" "2750 www-data:www-data" "$(mode "$store")"
expect_eq "the password file" "640 root:www-data" "$(mode /etc/kadrix-server/htpasswd)"
[ ! -s /etc/kadrix-server/htpasswd ] || fail "the password file is not empty"
expect_eq "Apache configuration" ../conf-available/kadrix-server.conf \
  "$(readlink /etc/apache2/conf-enabled/kadrix-server.conf)"
[ -e /etc/apache2/mods-enabled/headers.load ] || fail "mod_headers is not enabled"
expect_eq "the timer's enablement" /lib/systemd/system/kadrix-server-cleanup.timer \
  "$(readlink /etc/systemd/system/timers.target.wants/kadrix-server-cleanup.timer)"

user=alice password='s3cret pa$$ word'
htpasswd -b /etc/kadrix-server/htpasswd "$user" "$password" 2>/dev/null
expect_eq "the password file after htpasswd" "640 root:www-data" "$(mode /etc/kadrix-server/htpasswd)"

# HTTP helpers: STATUS of a request to loopback (curl's other arguments follow).
status() { curl -s -o "$tmp/body" -D "$tmp/head" -w '%{http_code}' "$@"; }
header() { tr -d '\r' <"$tmp/head" | sed -n "s/^$1: //Ip" | tail -n1; }
# The e2e script's probe of the pointer grab.
g++ -O2 -o "$tmp/cursor_image" tests/e2e/kadrix/cursor_image.cpp -lX11 -lXfixes

# upload FRONT URL LINKS: the real kadrix uploads a capture to URL; the picture is then
# served at its link (fetched from 127.0.0.1 with the link's Host), inertly, byte for
# byte; the store's and the picture's modes hold.
upload() {
  local front=$1 url=$2 links=$3 pic link_host link_path s
  KADRIX=$src/build-release/bin/kadrix KADRIX_SRC=$src KADRIX_CURSOR_IMAGE=$tmp/cursor_image \
    KADRIX_E2E_URL=$url KADRIX_E2E_LOGIN=$user KADRIX_E2E_PASSWORD=$password \
    KADRIX_E2E_STORE=$store KADRIX_E2E_LINKS=$links \
    bash tests/e2e/kadrix/kadrix_e2e.sh deployed_endpoint || fail "$front: the upload by kadrix"
  pic=$(ls -t "$store"/*.png | head -n1)
  expect_eq "$front: the picture's mode" "640 www-data:www-data" "$(mode "$pic")"
  expect_eq "$front: the store's mode" "2750 www-data:www-data" "$(mode "$store")"
  link_host=${links#http://}; link_host=${link_host%%/*}
  link_path=/${links#http://*/}$(basename "$pic")
  s=$(status -H "Host: $link_host" "http://127.0.0.1:${port}$link_path")
  expect_eq "$front: GET the link" 200 "$s"
  cmp -s "$pic" "$tmp/body" || fail "$front: the served picture differs from the stored one"
  expect_eq "$front: Content-Type" image/png "$(header Content-Type)"
  expect_eq "$front: X-Content-Type-Options" nosniff "$(header X-Content-Type-Options)"
  expect_eq "$front: Content-Security-Policy" "default-src 'none'; sandbox" \
    "$(header Content-Security-Policy)"
  # The deletion address by the same rules as the link: load.php under its origin.
  # Posted, it removes the picture and its token file.
  s=$(status -u "$user:$password" -F "pic=@$pic;type=image/png" "http://127.0.0.1:$port/kadrix/load.php")
  expect_eq "$front: an upload by curl" 200 "$s"
  del=$(sed -n 's/.* delete="\([^"]*\)".*/\1/p' "$tmp/body")
  [[ "$del" == "http://$link_host/kadrix/load.php?delete="* ]] ||
    fail "$front: the deletion address: [$del] in $(cat "$tmp/body")"
  gone=${del##*delete=}; gone=${gone%%-*}
  [ -e "$store/$gone.png" ] && [ -e "$store/.$gone.del" ] || fail "$front: $gone is not stored"
  s=$(status -u "$user:$password" --data '' -H "Host: $link_host" "http://127.0.0.1:$port/${del#http://*/}")
  expect_eq "$front: POST the deletion address" 200 "$s"
  [ ! -e "$store/$gone.png" ] && [ ! -e "$store/.$gone.del" ] || fail "$front: $gone was not deleted"
  # No upload without the password; no listing; nothing but NAME.png served.
  printf 'x' >"$tmp/x.png"
  expect_eq "$front: upload without a password" 401 \
    "$(status -F "pic=@$tmp/x.png" "http://127.0.0.1:$port/kadrix/load.php")"
  expect_eq "$front: upload with a wrong password" 401 \
    "$(status -u "$user:wrong" -F "pic=@$tmp/x.png" "http://127.0.0.1:$port/kadrix/load.php")"
  s=$(status "http://127.0.0.1:$port/kadrix/pics/")
  [ "$s" = 403 ] || [ "$s" = 404 ] || fail "$front: the store's listing: $s"
  ! grep -q "$(basename "$pic")" "$tmp/body" || fail "$front: the listing names the picture"
  [ -e "$store/index.html" ] || fail "$front: no index.html in the store"
  token=.$(basename "$pic" .png).del
  [ -e "$store/$token" ] || fail "$front: no token file beside the picture"
  for p in index.html "$token" .upload-x.tmp x.php x.html; do
    [ -e "$store/$p" ] || install -m 0644 /dev/null "$store/$p"
    s=$(status "http://127.0.0.1:$port/kadrix/pics/$p")
    [ "$s" = 403 ] || [ "$s" = 404 ] || fail "$front: GET /kadrix/pics/$p: $s"
    [ "$p" = index.html ] || [ "$p" = "$token" ] || rm -f "$store/$p"
  done
  s=$(status "http://127.0.0.1:$port/kadrix/config.php")
  [ "$s" = 403 ] || [ "$s" = 404 ] || fail "$front: GET /kadrix/config.php: $s"
}

# Apache with mod_php, as installed, its server named (the link's host comes from it).
! curl -s -o /dev/null http://127.0.0.1:80/ || fail "something already listens on port 80"
echo "ServerName shots.test" >/etc/apache2/conf-enabled/kadrix-test-name.conf
apache2ctl configtest 2>&1 | grep -q 'Syntax OK' || fail "apache: $(apache2ctl configtest 2>&1)"
apache_started=1
apache2ctl start
port=80
end=$((SECONDS + 20))
until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
  [ $SECONDS -le $end ] || fail "Apache does not answer on port 80"
  sleep 0.1
done
upload apache "http://127.0.0.1/kadrix/load.php" "http://shots.test/kadrix/pics/"
apache2ctl stop
apache_started=
rm /etc/apache2/conf-enabled/kadrix-test-name.conf

# nginx with PHP-FPM (the pool and socket as Debian's service starts them), a site
# that includes the package's snippet.
mkdir -p /run/php
/usr/sbin/php-fpm8.2 --nodaemonize --fpm-config /etc/php/8.2/fpm/php-fpm.conf \
  >"$tmp/fpm.log" 2>&1 &
pids+=($!)
end=$((SECONDS + 20))
until [ -S /run/php/php8.2-fpm.sock ]; do
  [ $SECONDS -le $end ] || fail "php-fpm did not start: $(cat "$tmp/fpm.log")"
  sleep 0.1
done
fpm_socket=1
/usr/lib/php/php-fpm-socket-helper install /run/php/php-fpm.sock /etc/php/8.2/fpm/pool.d/www.conf 82
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ln -s /etc/nginx/fastcgi_params /etc/nginx/mime.types "$tmp/"
mkdir "$tmp/nginx-temp"
cat >"$tmp/nginx.conf" <<EOF
user www-data;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events {}
http {
    include mime.types;
    access_log off;
    client_body_temp_path $tmp/nginx-temp/body;
    fastcgi_temp_path $tmp/nginx-temp/fastcgi;
    proxy_temp_path $tmp/nginx-temp/proxy;
    uwsgi_temp_path $tmp/nginx-temp/uwsgi;
    scgi_temp_path $tmp/nginx-temp/scgi;
    server {
        listen 127.0.0.1:$port;
        server_name shots.test;
        include /etc/nginx/snippets/kadrix-server.conf;
        location / { return 404; }
    }
}
EOF
/usr/sbin/nginx -t -c "$tmp/nginx.conf" 2>"$tmp/nginx-t.log" || fail "nginx: $(cat "$tmp/nginx-t.log")"
/usr/sbin/nginx -c "$tmp/nginx.conf" -g 'daemon off;' >"$tmp/nginx.log" 2>&1 &
pids+=($!)
end=$((SECONDS + 20))
until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
  [ $SECONDS -le $end ] || fail "nginx does not answer: $(cat "$tmp/nginx.log")"
  sleep 0.1
done
upload nginx "http://127.0.0.1:$port/kadrix/load.php" "http://shots.test:$port/kadrix/pics/"

# The cleanup service's command as its user: a picture past the age in the settings
# goes, a younger one and other files stay.
unit=/lib/systemd/system/kadrix-server-cleanup.service
expect_eq "the cleanup's user" User=www-data "$(grep '^User=' "$unit")"
command=$(sed -n 's/^ExecStart=//p' "$unit")
old=$store/0123456789abcdef0123456789abcdef.png
old_token=$store/.0123456789abcdef0123456789abcdef.del
for f in "$old" "$old_token"; do
  install -o www-data -g www-data -m 0640 /dev/null "$f"
  touch -d '91 days ago' "$f"
done
kept=$(ls -A "$store" | grep -vxF -e "$(basename "$old")" -e "$(basename "$old_token")")
[ "$(grep -c '\.png$' <<<"$kept")" = 2 ] && [ "$(grep -c '\.del$' <<<"$kept")" = 2 ] ||
  fail "the store before the cleanup: $kept"
# shellcheck disable=SC2086
setpriv --reuid=www-data --regid=www-data --init-groups $command >/dev/null ||
  fail "the cleanup failed"
[ ! -e "$old" ] && [ ! -e "$old_token" ] || fail "the cleanup left a picture of 91 days"
expect_eq "the store after the cleanup" "$kept" "$(ls -A "$store")"

# Purged: the settings, the password file, the Apache configuration, the snippet and
# the timer are gone; the pictures stay with their token files, nothing else.
apt-get -o DPkg::Lock::Timeout=300 purge -y kadrix-server
for p in /etc/kadrix-server /etc/apache2/conf-available/kadrix-server.conf \
         /etc/apache2/conf-enabled/kadrix-server.conf /etc/nginx/snippets/kadrix-server.conf \
         /lib/systemd/system/kadrix-server-cleanup.service \
         /lib/systemd/system/kadrix-server-cleanup.timer \
         /etc/systemd/system/timers.target.wants/kadrix-server-cleanup.timer \
         /usr/share/kadrix-server /usr/share/doc/kadrix-server; do
  [ ! -e "$p" ] && [ ! -L "$p" ] || fail "left behind by the purge: $p"
done
expect_eq "the store after the purge" "$(grep -vxF index.html <<<"$kept")" "$(ls -A "$store")"
echo "server package: ok"
