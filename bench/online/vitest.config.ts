import { defineConfig } from 'vitest/config';

/** Runs the online benchmark through Vite, which loads the page's API client as the page does. */
export default defineConfig({
  root: `${__dirname}/../..`,
  test: {
    include: ['bench/online/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    server: { deps: { inline: ['graphql-http'] } },
  },
});
