import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin, type UserConfig } from 'vite';
import { basemapAssets } from './tools/basemap/vitePlugin';
import { mapStyleDocuments } from './tools/mapstyles/vitePlugin';
import { preconfiguredBoats } from './ui/main/preconfiguredBoats';
import { pickPageSettings } from './ui/settings';

/** Deployment settings of the chosen profile (config/<profile>.json), fixed at build time. */
export function loadProfile(profile = profileName()): Record<string, unknown> {
  if (!/^[a-z0-9-]+$/.test(profile)) throw new Error(`invalid profile name: ${profile}`);
  return JSON.parse(readFileSync(resolve(__dirname, 'config', `${profile}.json`), 'utf8')) as Record<string, unknown>;
}

function profileName(): string {
  return process.env.VEYRA_PROFILE ?? 'local';
}

/** Serves and emits "/boats.json" when the profile pre-configures boats. */
function boatsFile(profile: Readonly<Record<string, unknown>>, name: string): Plugin {
  const boats = preconfiguredBoats(profile, name);
  const text = boats === undefined ? undefined : `${JSON.stringify(boats, null, 2)}\n`;
  return {
    name: 'veyra-boats-file',
    configureServer(server) {
      if (text === undefined) return;
      server.middlewares.use('/boats.json', (_request, response) => {
        response.setHeader('content-type', 'application/json');
        response.end(text);
      });
    },
    generateBundle() {
      if (text !== undefined) this.emitFile({ type: 'asset', fileName: 'boats.json', source: text });
    },
  };
}

/** The page's build for a settings profile. */
export function pageConfig(profile: Readonly<Record<string, unknown>>, name: string): UserConfig {
  return {
    root: resolve(__dirname, 'ui'),
    publicDir: resolve(__dirname, 'assets'),
    base: './',
    plugins: [react(), boatsFile(profile, name), basemapAssets(), mapStyleDocuments(profile)],
    define: {
      // Only the settings the page reads: the profile also holds local-service accounts.
      __VEYRA_SETTINGS__: JSON.stringify(pickPageSettings(profile, name)),
    },
    build: {
      outDir: resolve(__dirname, 'build/ui-dist'),
      emptyOutDir: true,
      chunkSizeWarningLimit: 4096,
    },
  };
}

export default defineConfig(pageConfig(loadProfile(), profileName()));
