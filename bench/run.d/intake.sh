# Parse rate of the datagram intake per format.
npx tsx bench/intake/parse-rate.bench.ts
