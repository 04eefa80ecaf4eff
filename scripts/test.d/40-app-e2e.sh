#!/usr/bin/env bash
# Whole-app tests: the real host (its automation build) under Xvfb, driven through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p artifacts
# Incremental: stage 20 normally built it already.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j2
export VEYRA_AUTOMATION_BINARY=$PWD/build/release/host/veyra-duvu-automation
scripts/lib/with-xvfb.sh npx vitest run --config vitest.e2e.config.ts
