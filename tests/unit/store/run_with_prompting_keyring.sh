#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service answers every
# change and every read with a prompt that never completes (prompting_secrets.py). The
# service's log is in $PROMPT_LOG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$home/run PROMPT_LOG=$home/secrets.log
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY
dbus-run-session -- bash -c '
  /usr/bin/python3 "$0" "$PROMPT_LOG" &
  for _ in $(seq 200); do grep -qx ready "$PROMPT_LOG" 2>/dev/null && break; sleep 0.05; done
  grep -qx ready "$PROMPT_LOG" || { echo "the Secret Service did not start" >&2; exit 1; }
  "$@"; status=$?
  kill %1
  exit $status' "$here/../../e2e/kadrix/prompting_secrets.py" "$@"
