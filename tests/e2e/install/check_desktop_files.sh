#!/usr/bin/env bash
# Usage: check_desktop_files.sh BUILD_DIR
# The installed menu entries, as a file manager reads them: both are valid desktop
# files; the upload entry stays out of the menu, is offered for image/png (gio's list
# of the type's applications, over an application cache made as the package's trigger
# makes it) and runs `kadrix --upload FILE` for the file it is given, whatever its
# name holds.
set -euo pipefail
build=$(cd "$1" && pwd -P)
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate update-desktop-database gio; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test)"
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
apps=$prefix/share/applications
for f in kadrix.desktop kadrix-upload.desktop; do
  [ -f "$apps/$f" ] || fail "$f is not installed"
  # Debian 12's validator predates the format's version 1.5, which the entries name.
  out=$(desktop-file-validate "$apps/$f" 2>&1 | grep -v 'is not a known version' | grep -v ': hint: ' || true)
  [ -z "$out" ] || fail "$f: $out"
done
grep -qx 'NoDisplay=true' "$apps/kadrix-upload.desktop" || fail "the upload entry is in the menu"
! grep -q '^MimeType' "$apps/kadrix.desktop" || fail "the capture's entry claims a file type"

# A recording stand-in for the program, first on PATH.
mkdir "$prefix/fake"
cat >"$prefix/fake/kadrix" <<SH
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a"; done >"$prefix/args"
SH
chmod +x "$prefix/fake/kadrix"
update-desktop-database "$apps"
export PATH="$prefix/fake:$PATH" XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$prefix/nohome" \
  XDG_CONFIG_HOME="$prefix/noconfig" XDG_CONFIG_DIRS="$prefix/noconfig"
listed=$(gio mime image/png)
grep -q '^	kadrix-upload.desktop$' <<<"$listed" || fail "image/png is not offered to Kadrix: $listed"
! grep -q 'kadrix.desktop' <<<"$listed" || fail "the capture's entry is offered for image/png: $listed"
picture="$prefix/a picture; \$(touch x).png"
: >"$picture"
gio launch "$apps/kadrix-upload.desktop" "$picture"
end=$((SECONDS + 10))
until [ -s "$prefix/args" ]; do
  [ $SECONDS -le $end ] || fail "the upload entry did not start kadrix"
  sleep 0.05
done
[ "$(cat "$prefix/args")" = "$(printf '%s\n%s' --upload "$picture")" ] ||
  fail "the upload entry ran: kadrix $(cat "$prefix/args" | tr '\n' ' ')"
echo "PASS: desktop files"
