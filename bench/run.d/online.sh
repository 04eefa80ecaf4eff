# The online road in Node: live-data service -> holder, restarts, the API request chain.
npx vitest run --config bench/online/vitest.config.ts
