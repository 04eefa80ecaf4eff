# Start time of the real app with a restored session: launch -> first live number drawn, and its phases.
scripts/lib/with-xvfb.sh npx tsx bench/start/start.bench.ts
