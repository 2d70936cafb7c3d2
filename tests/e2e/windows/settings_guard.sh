#!/usr/bin/env bash
# The settings window when one of its actions throws: a box says what failed, the
# window goes on and closes as usual (settings_guard.cpp).
# Usage: settings_guard.sh KADRIX_EXE SETTINGS_GUARD_EXE
. "$(dirname "$0")/common.sh" "$1"
GUARD=$(readlink -f "${2:?settings_guard.exe}")
win_start 1024 768 1024x768+0+0
rc=0
out=$(timeout 60 wine "$GUARD" 2>>"$XS_DIR/kadrix.out" | tr -d '\r') || rc=$?
[ "$rc" != 124 ] || fail "no settings window within 20 s, or it never closed: [$out]"
[ "$rc" = 0 ] && [ "$out" = "returned 0; box: boom." ] ||
  fail "the guard run said [$out] (exit status $rc)"
echo "PASS"
