import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    root: __dirname,
    test: {
      include: ['ui/**/*.test.{ts,tsx}', 'services/**/*.test.ts', 'tools/**/*.test.ts', 'host/**/*.test.ts'],
      environment: 'node',
      testTimeout: 20_000,
      passWithNoTests: true,
      // Loaded through Vite like the services' own code, so both use the same copy of graphql.
      server: { deps: { inline: ['graphql-http'] } },
    },
  }),
);
