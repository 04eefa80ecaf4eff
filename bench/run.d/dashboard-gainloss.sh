# Gain/loss computation of one redraw of a gain/loss cell.
npx tsx bench/dashboard/gainloss.bench.ts
