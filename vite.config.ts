import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

/** Deployment settings of the chosen profile (config/<profile>.json), fixed at build time. */
export function loadProfile(profile = process.env.VEYRA_PROFILE ?? 'local'): Record<string, unknown> {
  if (!/^[a-z0-9-]+$/.test(profile)) throw new Error(`invalid profile name: ${profile}`);
  return JSON.parse(readFileSync(resolve(__dirname, 'config', `${profile}.json`), 'utf8')) as Record<string, unknown>;
}

export default defineConfig({
  root: resolve(__dirname, 'ui'),
  publicDir: resolve(__dirname, 'assets'),
  base: './',
  plugins: [react()],
  define: {
    __VEYRA_SETTINGS__: JSON.stringify(loadProfile()),
  },
  build: {
    outDir: resolve(__dirname, 'build/ui-dist'),
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
  },
});
