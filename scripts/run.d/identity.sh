#!/usr/bin/env bash
# Local identity provider of the default profile on 127.0.0.1 (port: localServices.identityPort
# of config/<profile>.json). Sign in with the demo account of the same file
# (localServices.demoAccountEmail / demoAccountPassword).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec npx tsx services/identity/main.ts
