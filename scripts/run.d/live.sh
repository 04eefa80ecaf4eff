#!/usr/bin/env bash
# Local live-data stand-in of the default profile on 127.0.0.1 (localServices.liveDataPort), fed
# by the boat simulator through its ingest socket (localServices.liveDataIngestPort).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec npx tsx services/live/main.ts
