#!/usr/bin/env bash
# Builds the application and runs it on the default profile together with its local services
# (identity provider, API, live data, boat simulator). Uses a private Xvfb when there is no DISPLAY;
# then the sign-in completes by itself through the headless login helper.
set -euo pipefail
cd "$(dirname "$0")/.."
export VEYRA_ROOT=$PWD
profile=${VEYRA_PROFILE:-local}
if [[ ! $profile =~ ^[a-z0-9-]+$ ]]; then
  echo "run: invalid profile name: $profile" >&2
  exit 2
fi
demo_email=$(sed -n 's/.*"demoAccountEmail": *"\([^"]*\)".*/\1/p' "config/$profile.json")

headless=false
if [[ -z "${DISPLAY:-}" ]]; then
  headless=true
  export BROWSER=$PWD/services/identity/headless-browser.sh
  echo "run: no DISPLAY: the window opens on a private Xvfb and the sign-in completes without a browser window:" \
    "\$BROWSER is the headless login helper (services/identity/headless-browser.sh), signing in as $demo_email"
else
  echo "run: sign in with the demo account $demo_email (password: localServices.demoAccountPassword" \
    "in config/$profile.json) in the browser that opens"
fi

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

app=(scripts/lib/with-app-keyring.sh build/release/host/veyra-duvu)
if $headless; then
  # Nobody can click on the private display: press the sign-in screen's focused "Sign in" button.
  scripts/lib/with-xvfb.sh bash -c '"$@" & app=$!; scripts/lib/press-sign-in.sh; wait $app' _ "${app[@]}"
else
  "${app[@]}"
fi
