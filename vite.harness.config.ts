import { resolve } from 'node:path';
import { defineConfig, mergeConfig } from 'vite';
import baseConfig from './vite.config';

// The dashboard's development harness: its own page, built apart from the app into build/harness-dist.
export default mergeConfig(
  baseConfig,
  defineConfig({
    root: resolve(__dirname, 'ui/harness'),
    publicDir: false,
    build: {
      outDir: resolve(__dirname, 'build/harness-dist'),
      emptyOutDir: true,
    },
  }),
);
