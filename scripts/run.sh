#!/usr/bin/env bash
# Builds the application and runs it on the default profile together with its local services
# (identity provider, API, live data, boat simulator). Uses a private Xvfb when there is no DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."
export VEYRA_ROOT=$PWD

bash scripts/install-deps.sh
npm ci --no-audit --no-fund --loglevel=error
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j2

pids=()
# Each service runs in a session of its own, so stopping it also stops the processes it started.
cleanup() { for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# Local stand-ins of the maker's services and the boat simulator, each started when present.
for service in scripts/run.d/*.sh; do
  [[ -e "$service" ]] || continue
  setsid bash "$service" &
  pids+=($!)
done

if [[ -z "${DISPLAY:-}" ]]; then
  echo "run: no DISPLAY; the window opens on a private Xvfb display (screenshots: xwd/import)"
fi
scripts/lib/with-xvfb.sh build/release/host/veyra-duvu
