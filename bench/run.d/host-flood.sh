# Host memory under a flood of large datagrams.
scripts/lib/with-xvfb.sh npx tsx bench/host/flood-memory.bench.ts
