# Redraw time of the default dashboard page in Chromium (the harness is built by bench.sh).
npx tsx bench/dashboard/redraw.bench.ts
