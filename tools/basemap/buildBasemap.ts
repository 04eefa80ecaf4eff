/**
 * Builds the offline base map: Natural Earth land (world-atlas, 1:10m) as vector tiles of zoom
 * 0 to 6, in two layers ("land" polygons and "coastline" lines), packed into one file.
 *
 * Pack layout: the 4 bytes "VBM1", the header length as a 32-bit little-endian integer, the header
 * (JSON: `{ minzoom, maxzoom, tiles: { "z/x/y": [offset, length] } }`, offsets from the end of the
 * header), then the tiles back to back. Tiles without land are left out.
 */
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { GeoJSONVT } from '@maplibre/geojson-vt';
import { fromGeojsonVt } from '@maplibre/vt-pbf';
import type { Feature, FeatureCollection, LineString, MultiPolygon, Polygon, Position } from 'geojson';
import { feature } from 'topojson-client';
import type { Topology } from 'topojson-specification';
import { BASEMAP_MAGIC } from '../../ui/map/basemapFiles';

export const BASEMAP_MAX_ZOOM = 6;

type Ring = Position[];

/** Twice the signed area of a ring in plain longitude/latitude (positive: counter-clockwise). */
function signedArea(ring: Ring): number {
  let sum = 0;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [x1, y1] = ring[j] as Position;
    const [x2, y2] = ring[i] as Position;
    sum += (x1 as number) * (y2 as number) - (x2 as number) * (y1 as number);
  }
  return sum;
}

/** Outer rings counter-clockwise and holes clockwise, so that every renderer tells them apart the same way. */
function rewind(polygon: Ring[]): Ring[] {
  return polygon.map((ring, i) => {
    const counterClockwise = signedArea(ring) > 0;
    return counterClockwise === (i === 0) ? ring : [...ring].reverse();
  });
}

/** Edges added where land is cut for the flat map: along the 180° meridian and along a pole's parallel. */
function isSeamEdge(a: Position, b: Position): boolean {
  const [ax, ay] = a as [number, number];
  const [bx, by] = b as [number, number];
  const onMeridian = Math.abs(Math.abs(ax) - 180) < 1e-6 && Math.abs(ax - bx) < 1e-6;
  const onPole = (ay < -89.99 && by < -89.99) || (ay > 89.99 && by > 89.99);
  return onMeridian || onPole;
}

/**
 * The ring with longitudes running on continuously (neighbours less than 180° apart), and its net
 * turn: 0 for an ordinary ring, ±360 for one that goes round a pole (Antarctica).
 */
function unwrapRing(ring: Ring): { ring: Ring; turn: number } {
  const out: Ring = [];
  for (const point of ring) {
    const [x, y] = point as [number, number];
    const previous = out.at(-1);
    const lon = previous ? x + 360 * Math.round(((previous[0] as number) - x) / 360) : x;
    out.push([lon, y]);
  }
  return { ring: out, turn: out.length > 0 ? (out.at(-1)![0] as number) - (out[0]![0] as number) : 0 };
}

/** Sutherland–Hodgman clip of a ring to the half-plane where `inside` holds, cutting edges at longitude `x`. */
function clipHalf(ring: Ring, x: number, inside: (lon: number) => boolean): Ring {
  const out: Ring = [];
  for (let i = 0; i < ring.length; i++) {
    const a = ring[i] as [number, number];
    const b = ring[(i + 1) % ring.length] as [number, number];
    const aIn = inside(a[0]);
    const bIn = inside(b[0]);
    if (aIn) out.push(a);
    if (aIn !== bIn) out.push([x, a[1] + ((b[1] - a[1]) * (x - a[0])) / (b[0] - a[0])]);
  }
  return out;
}

/** The part of an open ring within [west, east], shifted by `shift`, closed; none when it is empty. */
function clipToStrip(ring: Ring, west: number, east: number, shift: number): Ring | undefined {
  const open = ring.slice(0, -1);
  const clipped = clipHalf(clipHalf(open, west, (lon) => lon >= west), east, (lon) => lon <= east);
  if (clipped.length < 3) return undefined;
  const shifted = clipped.map(([x, y]) => [(x as number) + shift, y as number]);
  shifted.push(shifted[0] as Position);
  return Math.abs(signedArea(shifted)) > 0 ? shifted : undefined;
}

/**
 * Cuts a polygon of the globe into polygons of the flat map: rings that cross the 180° meridian
 * are split there, and a ring round a pole is closed along the pole's parallel.
 */
function cutAtAntimeridian(polygon: Ring[]): Ring[][] {
  const unwrapped = polygon.map(unwrapRing);
  const crosses = unwrapped.some(({ ring, turn }, r) => turn !== 0 || ring.some(([x], i) => x !== polygon[r]![i]![0]));
  if (!crosses) return [polygon];
  const rings = unwrapped.map(({ ring, turn }) => {
    if (turn === 0) return ring;
    const meanLat = ring.reduce((sum, [, y]) => sum + (y as number), 0) / ring.length;
    const pole = meanLat < 0 ? -90 : 90;
    const open = ring.slice(0, -1);
    return [...open, [open.at(-1)![0] as number, pole], [open[0]![0] as number, pole], open[0] as Position];
  });
  const pieces: Ring[][] = [];
  for (const k of [-1, 0, 1]) {
    const shift = -360 * k;
    const outer = clipToStrip(rings[0] as Ring, -180 + 360 * k, 180 + 360 * k, shift);
    if (!outer) continue;
    const holes = rings.slice(1).flatMap((hole): Ring[] => { const piece = clipToStrip(hole, -180 + 360 * k, 180 + 360 * k, shift); return piece ? [piece] : []; });
    pieces.push([outer, ...holes]);
  }
  return pieces;
}

/** The coastline of a ring: its edges without the seams, as lines. */
function coastlines(ring: Ring): Position[][] {
  const lines: Position[][] = [];
  let line: Position[] = [];
  for (let i = 1; i < ring.length; i++) {
    const a = ring[i - 1] as Position;
    const b = ring[i] as Position;
    if (isSeamEdge(a, b)) {
      if (line.length >= 2) lines.push(line);
      line = [];
      continue;
    }
    if (line.length === 0) line.push(a);
    line.push(b);
  }
  if (line.length >= 2) lines.push(line);
  return lines;
}

/** Land polygons and coastline lines from the world-atlas land topology. */
export function landFeatures(topology: Topology): { land: FeatureCollection<Polygon>; coastline: FeatureCollection<LineString> } {
  const object = topology.objects.land;
  if (!object) throw new Error('world-atlas: no land object');
  const collection = feature(topology, object) as unknown as FeatureCollection<MultiPolygon | Polygon> | Feature<MultiPolygon | Polygon>;
  const geometries = 'features' in collection ? collection.features.map((f) => f.geometry) : [collection.geometry];
  const polygons = geometries.flatMap((g) => (g.type === 'Polygon' ? [g.coordinates] : g.coordinates)).flatMap(cutAtAntimeridian);
  const land: Feature<Polygon>[] = polygons.map((p) => ({ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: rewind(p) } }));
  const coastline: Feature<LineString>[] = polygons.flatMap((p) =>
    p.flatMap(coastlines).map((coordinates) => ({ type: 'Feature' as const, properties: {}, geometry: { type: 'LineString' as const, coordinates } })),
  );
  return { land: { type: 'FeatureCollection', features: land }, coastline: { type: 'FeatureCollection', features: coastline } };
}

/** Tiles every zoom from 0 to the maximum, descending only into tiles that have land, and packs them. */
export function buildBasemapPack(topology: Topology, maxZoom = BASEMAP_MAX_ZOOM): Uint8Array {
  const { land, coastline } = landFeatures(topology);
  const options = { maxZoom, indexMaxZoom: 0, tolerance: 3, extent: 4096, buffer: 64 };
  const landIndex = new GeoJSONVT(land, options);
  const coastIndex = new GeoJSONVT(coastline, options);
  const tiles: Record<string, [number, number]> = {};
  const chunks: Uint8Array[] = [];
  let offset = 0;
  let level: Array<[number, number]> = [[0, 0]];
  for (let z = 0; z <= maxZoom; z++) {
    const next: Array<[number, number]> = [];
    for (const [x, y] of level) {
      const landTile = landIndex.getTile(z, x, y);
      const coastTile = coastIndex.getTile(z, x, y);
      if (!landTile?.features.length && !coastTile?.features.length) continue;
      const layers: Parameters<typeof fromGeojsonVt>[0] = {};
      if (landTile?.features.length) layers.land = landTile;
      if (coastTile?.features.length) layers.coastline = coastTile;
      const bytes = fromGeojsonVt(layers, { version: 2, extent: 4096 });
      tiles[`${z}/${x}/${y}`] = [offset, bytes.byteLength];
      chunks.push(bytes);
      offset += bytes.byteLength;
      for (const dx of [0, 1]) for (const dy of [0, 1]) next.push([2 * x + dx, 2 * y + dy]);
    }
    level = next;
  }
  const header = new TextEncoder().encode(JSON.stringify({ minzoom: 0, maxzoom: maxZoom, tiles }));
  const pack = new Uint8Array(8 + header.byteLength + offset);
  pack.set(new TextEncoder().encode(BASEMAP_MAGIC), 0);
  new DataView(pack.buffer).setUint32(4, header.byteLength, true);
  pack.set(header, 8);
  let at = 8 + header.byteLength;
  for (const chunk of chunks) {
    pack.set(chunk, at);
    at += chunk.byteLength;
  }
  return pack;
}

/** The world-atlas land topology shipped with the npm package. */
export function readLandTopology(resolution: '10m' | '50m' | '110m' = '10m'): Topology {
  const require = createRequire(import.meta.url);
  return JSON.parse(readFileSync(require.resolve(`world-atlas/land-${resolution}.json`), 'utf8')) as Topology;
}
