import { resolve } from 'node:path';
import { defineConfig, mergeConfig } from 'vite';
import baseConfig from './vite.config';

// The dashboard's development harness (index.html) and the replay harness (replay.html): pages of
// their own, built apart from the app into build/harness-dist.
export default mergeConfig(
  baseConfig,
  defineConfig({
    root: resolve(__dirname, 'ui/harness'),
    publicDir: false,
    build: {
      outDir: resolve(__dirname, 'build/harness-dist'),
      emptyOutDir: true,
      rollupOptions: {
        input: { main: resolve(__dirname, 'ui/harness/index.html'), replay: resolve(__dirname, 'ui/harness/replay.html') },
      },
    },
  }),
);
