# Map update (new data -> frame drawn) in Chromium with software GL, with and without 1 h tracks.
npx tsx bench/map/map-update.bench.ts
