#!/usr/bin/env bash
# Runs a command with a display: the current one when DISPLAY is set, otherwise a private Xvfb.
# Usage: scripts/lib/with-xvfb.sh CMD...
set -euo pipefail
if [[ -n "${DISPLAY:-}" ]]; then exec "$@"; fi

for display in $(seq 90 140); do
  [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] && continue
  Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  # Xvfb sometimes needs a moment; wait for its socket.
  for _ in $(seq 1 50); do
    [[ -e /tmp/.X11-unix/X$display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -e /tmp/.X11-unix/X$display ]]; then
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    echo "with-xvfb: no DISPLAY, using Xvfb on :$display" >&2
    DISPLAY=":$display" "$@"
    exit $?
  fi
  kill "$xvfb_pid" 2>/dev/null || true
done
echo "with-xvfb: could not start Xvfb" >&2
exit 1
