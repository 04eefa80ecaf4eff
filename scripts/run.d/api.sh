#!/usr/bin/env bash
# Local API stand-in of the default profile on 127.0.0.1 (localServices.apiPort): the boat list
# (onlineBoats of config/<profile>.json) over GraphQL, for signed-in users only.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec npx tsx services/api/main.ts
