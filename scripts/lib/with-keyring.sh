#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service
# and a fresh HOME, so credential-store tests never touch a real user's keyring.
# Usage: scripts/lib/with-keyring.sh CMD...
set -euo pipefail
home=$(mktemp -d /tmp/veyra-keyring-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/.local/share
mkdir -m 700 "$XDG_RUNTIME_DIR"
saved_display=${DISPLAY:-}
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- bash -c '
  echo -n test-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null \
    && gdbus wait --session --timeout 10 org.freedesktop.secrets \
    && { [[ -n "$0" ]] && export DISPLAY="$0"; exec "$@"; }' "$saved_display" "$@"
