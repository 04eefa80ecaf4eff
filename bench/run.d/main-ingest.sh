# Ingest and frame times of the real app with the dashboard shown.
scripts/lib/with-xvfb.sh npx tsx bench/main/ingest.bench.ts
