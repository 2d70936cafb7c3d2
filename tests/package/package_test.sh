#!/usr/bin/env bash
# The Debian package, as a user meets it: built with the README's commands as written,
# inspected, checked by lintian, installed on this machine with apt, run from /usr/bin
# (the version, a wrong option, a headless capture against the reference server, a
# damaged setting's message box from the installed Qt module), then purged, leaving
# nothing of ours behind. Installs into the system: run it as root on a CI machine.
# With --build-only it only builds (the test command builds ahead of the checks).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The README's commands, exactly.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKADRIX_TESTS=OFF
cmake --build build-release
[ "${1:-}" = --build-only ] && exit 0

[ "$(id -u)" = 0 ] || fail "run as root: the package is installed into the system"
# The machine's one kadrix package: a second run of this test waits for the first's
# install, checks and purge (up to 30 minutes) instead of meeting its package.
exec {lock}>/run/kadrix-package-test.lock
flock -w 1800 "$lock" || fail "another run of the package test held the machine for 30 minutes"
! dpkg-query -W -f='${Status}' kadrix 2>/dev/null | grep -q 'install ok' ||
  fail "a kadrix package is already installed here; remove it first"

(cd build-release && rm -f kadrix_*.deb && cpack -G DEB)
deb=$(ls build-release/kadrix_*.deb)
[ "$(wc -l <<<"$deb")" = 1 ] || fail "expected one package, got: $deb"

# What is in it.
info=$(dpkg-deb -I "$deb")
echo "$info"
field() { dpkg-deb -f "$deb" "$1"; }
expect_in() {  # WHAT NEEDLE HAYSTACK
  grep -qF -- "$2" <<<"$3" || fail "$1: no [$2] in [$3]"
}
expect_in Package kadrix "$(field Package)"
for dep in xdg-utils libqt6widgets6 libsecret-1-0 libproxy1v5 libx11-6 libc6 libdbus-1-3; do
  expect_in Depends "$dep" "$(field Depends)"
done
for rec in xdg-desktop-portal wl-clipboard qt6-wayland; do
  expect_in Recommends "$rec" "$(field Recommends)"
done
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
echo "$files"
for f in ./usr/bin/kadrix ./usr/bin/kadrix-proxy ./usr/bin/kadrix-clipboard \
         ./usr/lib/kadrix/kadrix-qtui.so ./usr/lib/kadrix/kadrix-tls.so \
         ./usr/share/applications/kadrix.desktop ./usr/share/applications/kadrix-upload.desktop \
         ./usr/share/icons/hicolor/scalable/apps/kadrix.svg \
         ./usr/share/icons/hicolor/48x48/apps/kadrix.png ./usr/share/man/man1/kadrix.1.gz \
         ./usr/share/doc/kadrix/copyright ./usr/share/doc/kadrix/changelog.Debian.gz; do
  grep -qxF "$f" <<<"$files" || fail "not in the package: $f"
done
! grep -v '^\./usr/' <<<"$files" | grep -qv '^\./$' || fail "files outside /usr: $files"

# lintian: errors fail the test; warnings are printed.
lint=$(lintian --allow-root --fail-on error "$deb" 2>&1) || fail "lintian: $lint"
echo "lintian: ${lint:-clean}"

# Installed from the file, as the README says (the recommends are left out: this
# machine runs X11 only, and the tests do not need them).
apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "./$deb"
trap 'apt-get -o DPkg::Lock::Timeout=300 purge -y kadrix >/dev/null 2>&1 || true' EXIT
[ "$(command -v kadrix)" = /usr/bin/kadrix ] || fail "kadrix is not /usr/bin/kadrix"
expect_in "--version" "Kadrix $(field Version | sed 's/-[^-]*$//')" "$(/usr/bin/kadrix --version)"
rc=0; err=$(/usr/bin/kadrix --no-such-option 2>&1 >/dev/null) || rc=$?
[ "$rc" = 2 ] || fail "unknown option: exit status $rc"
expect_in "unknown option" "--no-such-option" "$err"

# The installed program captures headless, and loads its Qt module from /usr/lib/kadrix.
# The end-to-end script's probe of the pointer grab, built here (the package's build has
# no tests).
probe=$(mktemp -d)
trap 'rm -rf "$probe"; apt-get -o DPkg::Lock::Timeout=300 purge -y kadrix >/dev/null 2>&1 || true' EXIT
g++ -O2 -o "$probe/cursor_image" tests/e2e/kadrix/cursor_image.cpp -lX11 -lXfixes
for case in two_monitors damaged_value; do
  KADRIX=/usr/bin/kadrix KADRIX_SRC="$src" KADRIX_CURSOR_IMAGE=$probe/cursor_image \
    bash tests/e2e/kadrix/kadrix_e2e.sh "$case" || fail "installed kadrix: e2e case $case"
done
rm -rf "$probe"

# Purged, nothing of ours is left.
apt-get -o DPkg::Lock::Timeout=300 purge -y kadrix
trap - EXIT
! dpkg-query -W -f='${Status}' kadrix 2>/dev/null | grep -q 'install ok' || fail "still installed"
while read -r f; do
  p=${f#.}
  [ -z "$p" ] || [ "$p" = / ] || [ -d "$p" ] || [ ! -e "$p" ] || fail "left behind: $p"
done <<<"$files"
for d in /usr/lib/kadrix /usr/share/doc/kadrix; do [ ! -e "$d" ] || fail "left behind: $d"; done
echo "package: ok"
