#!/usr/bin/env bash
# Boat simulator: the boats of the profile's "simulator.boats" send live data to their UDP ports,
# which the pre-configured boats of assets/boats.json listen on.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec build/release/tools/simulator/veyra-simulator --profile "config/${VEYRA_PROFILE:-local}.json"
