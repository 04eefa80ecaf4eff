# The page's time-series holder: run times, memory per boat-hour, chart reads, merging.
node --expose-gc --import tsx bench/data/store.ts
