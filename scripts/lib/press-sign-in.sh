#!/usr/bin/env bash
# Presses Return in the app's window once it shows on $DISPLAY: on the sign-in screen that starts
# the sign-in (its "Sign in" button has the focus); on the main screen it does nothing.
set -uo pipefail
for _ in $(seq 1 120); do
  window=$(xdotool search --name 'Veyra Duvu' 2>/dev/null | head -n 1)
  [[ -n $window ]] && break
  sleep 0.5
done
[[ -n ${window:-} ]] || { echo "press-sign-in: the window did not show" >&2; exit 0; }
# Let the page load and the stored session (if any) be restored first.
sleep 5
xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
echo "run: pressed \"Sign in\""
