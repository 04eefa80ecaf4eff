# Idle memory of the host and its web processes: resident, proportional and private size, and what holds it.
scripts/lib/with-xvfb.sh npx tsx bench/host/memory.bench.ts
