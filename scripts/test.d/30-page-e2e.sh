#!/usr/bin/env bash
# Dashboard page tests: build the dashboard harness and drive it in Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")/../.."
npx vite build --config vite.harness.config.ts --logLevel warn
npx vitest run --config vitest.page.config.ts
