#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh, unlocked keyring in a
# temporary home, so that no test touches the user's own keyring.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/share XDG_RUNTIME_DIR=$home/run
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY
dbus-run-session -- bash -c '
  printf keyring-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"
