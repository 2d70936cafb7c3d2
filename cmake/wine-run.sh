#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix:
#   cmake/wine-run.sh program.exe [args...]
# The prefix is $KADRIX_WINEPREFIX, or wine-prefix next to the build's CMakeCache.txt
# (found upwards from the program), or ~/.cache/kadrix-wine. It is created once
# (wineboot -i); concurrent first runs wait for each other.
set -euo pipefail
prog=$1; shift
prefix=${KADRIX_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  d=$(cd "$(dirname "$prog")" && pwd)
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  if [ -f "$d/CMakeCache.txt" ]; then prefix=$d/wine-prefix; else prefix=$HOME/.cache/kadrix-wine; fi
fi
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/.kadrix-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kadrix-ready" ]; then
      DISPLAY= wine wineboot -i >/dev/null 2>&1 || true
      /usr/lib/wine/wineserver -w || true
      [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: cannot create $WINEPREFIX" >&2; exit 1; }
      touch "$WINEPREFIX/.kadrix-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$prog" "$@"
