#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
# Installs BUILD_DIR into a temporary prefix, stripped, and checks the program, its
# helpers and modules: no build- or source-tree path in them (a path kept in a binary
# is a place it might load code from), no run path, and no libsecret, GLib or OpenSSL
# linked by the program itself.
set -euo pipefail
build=$(cd "$1" && pwd -P) source=$(cd "$2" && pwd -P)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --strip >/dev/null
files=("$prefix"/bin/* "$prefix"/lib/kadrix/*)
for name in bin/kadrix bin/kadrix-clipboard lib/kadrix/kadrix-qtui.so lib/kadrix/kadrix-secret.so \
            lib/kadrix/kadrix-tls.so; do
  [ -f "$prefix/$name" ] || fail "$name is not installed"
done
for f in "${files[@]}"; do
  for tree in "$build" "$source" "$1" "$2"; do
    if strings -a "$f" | grep -F -q -- "$tree"; then
      fail "${f#"$prefix"/} holds the path $tree: $(strings -a "$f" | grep -F -- "$tree" | head -n3)"
    fi
  done
  if readelf -d "$f" | grep -E -q '\((RPATH|RUNPATH)\)'; then
    fail "${f#"$prefix"/} has a run path: $(readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)')"
  fi
done
needed=$(readelf -d "$prefix/bin/kadrix" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if grep -E -q '^lib(secret|glib|gio|gobject)' <<<"$needed"; then
  fail "kadrix links the keyring's libraries: $(tr '\n' ' ' <<<"$needed")"
fi
grep -q '^libsecret' < <(readelf -d "$prefix/lib/kadrix/kadrix-secret.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') ||
  fail "kadrix-secret.so does not link libsecret"
# OpenSSL comes with the kadrix-tls module, on the first https connection.
if grep -E -q '^lib(ssl|crypto)\.' <<<"$needed"; then
  fail "kadrix links OpenSSL: $(tr '\n' ' ' <<<"$needed")"
fi
grep -q '^libssl' < <(readelf -d "$prefix/lib/kadrix/kadrix-tls.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p') ||
  fail "kadrix-tls.so does not link libssl"
echo "PASS: $(printf '%s ' "${files[@]#"$prefix"/}")"
