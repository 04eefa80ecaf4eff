import { defineConfig } from 'vitest/config';

/** Whole-app tests: real host, real browser, real services. Run one file at a time. */
export default defineConfig({
  root: __dirname,
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 180_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
