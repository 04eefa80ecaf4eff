import { addProtocol } from 'maplibre-gl';
import { BASEMAP_MAGIC, BASEMAP_PACK_PATH } from './basemapFiles';

/** The URL scheme under which the renderer asks for offline tiles: "veyra-basemap://land/{z}/{x}/{y}". */
export const BASEMAP_PROTOCOL = 'veyra-basemap';

export interface BasemapPack {
  readonly minzoom: number;
  readonly maxzoom: number;
  /** A tile's bytes; empty for a tile without land. */
  tile(z: number, x: number, y: number): Uint8Array;
}

/** Reads a pack; anything that is not one throws a plain error naming what is wrong. */
export function readBasemapPack(buffer: ArrayBuffer): BasemapPack {
  const bytes = new Uint8Array(buffer);
  if (bytes.byteLength < 8 || new TextDecoder().decode(bytes.subarray(0, 4)) !== BASEMAP_MAGIC) throw new Error('offline base map: not a tile pack');
  const headerLength = new DataView(buffer).getUint32(4, true);
  if (8 + headerLength > bytes.byteLength) throw new Error('offline base map: truncated header');
  let header: unknown;
  try {
    header = JSON.parse(new TextDecoder().decode(bytes.subarray(8, 8 + headerLength)));
  } catch {
    throw new Error('offline base map: unreadable header');
  }
  const { minzoom, maxzoom, tiles } = (header ?? {}) as { minzoom?: unknown; maxzoom?: unknown; tiles?: unknown };
  if (typeof minzoom !== 'number' || typeof maxzoom !== 'number' || typeof tiles !== 'object' || tiles === null) throw new Error('offline base map: bad header');
  const data = bytes.subarray(8 + headerLength);
  const index = tiles as Record<string, unknown>;
  return {
    minzoom,
    maxzoom,
    tile(z, x, y) {
      const entry = Object.hasOwn(index, `${z}/${x}/${y}`) ? index[`${z}/${x}/${y}`] : undefined;
      if (!Array.isArray(entry)) return new Uint8Array(0);
      const [offset, length] = entry as [unknown, unknown];
      if (typeof offset !== 'number' || typeof length !== 'number' || offset < 0 || length < 0 || offset + length > data.byteLength) return new Uint8Array(0);
      return data.subarray(offset, offset + length);
    },
  };
}

let pack: Promise<BasemapPack> | undefined;

/** The page's pack, fetched once from beside the page; a failed load is retried on the next request. */
function loadPack(): Promise<BasemapPack> {
  pack ??= fetch(new URL(BASEMAP_PACK_PATH, document.baseURI))
    .then((response) => {
      if (!response.ok) throw new Error(`offline base map: HTTP ${response.status}`);
      return response.arrayBuffer();
    })
    .then(readBasemapPack)
    .catch((error: unknown) => {
      pack = undefined;
      throw error;
    });
  return pack;
}

let registered = false;

/** Lets the renderer read "veyra-basemap://land/{z}/{x}/{y}" from the pack; registered once per page. */
export function registerBasemapProtocol(): void {
  if (registered) return;
  registered = true;
  addProtocol(BASEMAP_PROTOCOL, async (params) => {
    const match = /^veyra-basemap:\/\/land\/(\d+)\/(\d+)\/(\d+)$/.exec(params.url);
    if (!match) throw new Error(`offline base map: unknown tile ${params.url}`);
    const tiles = await loadPack();
    const tile = tiles.tile(Number(match[1]), Number(match[2]), Number(match[3]));
    return { data: tile.slice().buffer };
  });
}
