# Redraw time of the default dashboard page in Chromium (the benchmark builds the harness first).
npx tsx bench/dashboard/redraw.bench.ts
