import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { BASEMAP_PACK_PATH, LABEL_FONT_PATH } from '../../ui/map/basemapFiles';
import { buildBasemapPack, readLandTopology } from './buildBasemap';


const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

/**
 * The packed base map, built once per version of the builder and of world-atlas and kept under
 * node_modules/.cache, since tiling the 1:10m land takes several seconds.
 */
function basemapPack(): Uint8Array {
  const atlasVersion = (JSON.parse(readFileSync(require.resolve('world-atlas/package.json'), 'utf8')) as { version: string }).version;
  const key = createHash('sha256').update(readFileSync(join(here, 'buildBasemap.ts'))).update(atlasVersion).digest('hex').slice(0, 16);
  const cacheFile = resolve(here, '../../node_modules/.cache/veyra-basemap', `land-${key}.pack`);
  try {
    return readFileSync(cacheFile);
  } catch {
    const pack = buildBasemapPack(readLandTopology());
    mkdirSync(dirname(cacheFile), { recursive: true });
    writeFileSync(cacheFile, pack);
    return pack;
  }
}

function labelFont(): Uint8Array {
  return readFileSync(require.resolve('@fontsource/open-sans/files/open-sans-latin-600-normal.woff2'));
}

/** Emits the offline base map and the label font with the page (and serves them in development). */
export function basemapAssets(): Plugin {
  const files: Record<string, { type: string; read: () => Uint8Array }> = {
    [BASEMAP_PACK_PATH]: { type: 'application/octet-stream', read: basemapPack },
    [LABEL_FONT_PATH]: { type: 'font/woff2', read: labelFont },
  };
  return {
    name: 'veyra-basemap-assets',
    configureServer(server) {
      for (const [path, file] of Object.entries(files)) {
        server.middlewares.use(`/${path}`, (_request, response) => {
          response.setHeader('content-type', file.type);
          response.end(file.read());
        });
      }
    },
    generateBundle() {
      for (const [fileName, file] of Object.entries(files)) this.emitFile({ type: 'asset', fileName, source: file.read() });
    },
  };
}
