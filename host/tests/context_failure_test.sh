#!/usr/bin/env bash
# The host ends with status 101 and one error line, showing no window, when its application
# context cannot be built: here its data directory cannot be created, then there is no display.
set -uo pipefail
binary=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/file"

check() {
  local label=$1
  shift
  "$@" >"$scratch/out" 2>"$scratch/err"
  local status=$?
  if [[ $status -ne 101 ]]; then
    echo "$label: exit status $status, expected 101"; cat "$scratch/err"; exit 1
  fi
  if [[ $(grep -c '' "$scratch/err") -ne 1 ]] || ! grep -q '^veyra-duvu: cannot build the application context: ' "$scratch/err"; then
    echo "$label: expected one error line, got:"; cat "$scratch/err"; exit 1
  fi
  if [[ -s "$scratch/out" ]]; then
    echo "$label: unexpected output:"; cat "$scratch/out"; exit 1
  fi
}

check "data directory" env XDG_DATA_HOME="$scratch/file/data" timeout 20 "$binary"
check "no display" env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" timeout 20 "$binary"
echo "context failures end with status 101 and one error line"
