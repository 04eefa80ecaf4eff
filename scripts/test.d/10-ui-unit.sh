#!/usr/bin/env bash
# Page: type check, lint rules, and the Vitest unit tests.
set -euo pipefail
npx tsc -p tsconfig.json --noEmit
npx eslint ui services tests bench host
npx vitest run
