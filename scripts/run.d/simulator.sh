#!/usr/bin/env bash
# Boat simulator: the boats of the profile's "simulator.boats" send live data to their UDP ports,
# which the page's pre-configured boats (its /boats.json, built from the same list) listen on.
set -euo pipefail
cd "$(dirname "$0")/../.."
profile=${VEYRA_PROFILE:-local}
if [[ ! $profile =~ ^[a-z0-9-]+$ ]]; then
  echo "simulator: invalid profile name: $profile" >&2
  exit 2
fi
exec build/release/tools/simulator/veyra-simulator --profile "config/$profile.json"
