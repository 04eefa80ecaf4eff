#!/usr/bin/env bash
# Runs a command with a Secret Service for the app's stored sign-in: the session's own when one
# answers; otherwise a private D-Bus session with gnome-keyring whose keyring lives in a persistent
# directory (VEYRA_KEYRING_DIR, default $XDG_STATE_HOME/veyra-duvu/keyring), so a signed-in session
# survives a restart of the app. The keyring's password is made once at random and kept beside it
# (owner-only), never typed or printed.
# Usage: scripts/lib/with-app-keyring.sh CMD...
set -euo pipefail
if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] &&
  gdbus call --session --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
  exec "$@"
fi
dir=${VEYRA_KEYRING_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}/veyra-duvu/keyring}
mkdir -p "$dir"
chmod 700 "$dir"
if [[ ! -s $dir/password ]]; then
  (umask 077 && head -c 24 /dev/urandom | base64 > "$dir/password")
fi
echo "with-app-keyring: no Secret Service running; the app's sign-in is kept in a private keyring in $dir" >&2
runtime=$(mktemp -d /tmp/veyra-keyring-run.XXXXXX)
trap 'rm -rf "$runtime"' EXIT
export VEYRA_KEYRING_DIR=$dir
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- bash -c '
  XDG_DATA_HOME=$VEYRA_KEYRING_DIR XDG_RUNTIME_DIR=$0 \
    gnome-keyring-daemon --unlock --components=secrets < "$VEYRA_KEYRING_DIR/password" >/dev/null \
    && gdbus wait --session --timeout 10 org.freedesktop.secrets \
    && exec "$@"' "$runtime" "$@"
