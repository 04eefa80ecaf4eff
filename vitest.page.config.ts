import { defineConfig } from 'vitest/config';

// Page tests in Chromium against the built dashboard harness (build it first: vite.harness.config.ts).
export default defineConfig({
  test: {
    include: ['tests/page/**/*.test.ts'],
    environment: 'node',
    testTimeout: 90_000,
    hookTimeout: 90_000,
    fileParallelism: false,
  },
});
