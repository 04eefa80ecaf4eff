import type { LatLon } from '../data/geo';
import { modFloor } from '../data/geo';

export interface LatLonBounds {
  readonly sw: LatLon;
  readonly ne: LatLon;
}

export const DEFAULT_BOUNDS: LatLonBounds = { sw: { lat: -30, lon: -90 }, ne: { lat: 70, lon: 90 } };
export const MAX_AUTO_ZOOM = 17;
export const UNFITTED_ZOOM = 15;
export const CAMERA_PADDING = 20;

/**
 * The smallest box around the points. Longitudes take the shortest arc that holds them all, so
 * points either side of the 180° meridian give a small box whose east edge lies beyond 180°.
 */
export function boundsOfPoints(points: readonly LatLon[]): LatLonBounds | undefined {
  if (points.length === 0) return undefined;
  const lats = points.map((p) => p.lat);
  const lons = points.map((p) => modFloor(p.lon + 180, 360) - 180).sort((a, b) => a - b);
  // The widest gap between neighbouring longitudes (wrapping round) is what the box leaves out.
  let gapAfter = lons.length - 1;
  let widest = (lons[0] as number) + 360 - (lons.at(-1) as number);
  for (let i = 0; i + 1 < lons.length; i++) {
    const gap = (lons[i + 1] as number) - (lons[i] as number);
    if (gap > widest) {
      widest = gap;
      gapAfter = i;
    }
  }
  const west = lons[(gapAfter + 1) % lons.length] as number;
  const east = lons[gapAfter] as number;
  return { sw: { lat: Math.min(...lats), lon: west }, ne: { lat: Math.max(...lats), lon: east < west ? east + 360 : east } };
}

/** Finite corners, latitudes within ±90, the west edge within ±180 and a span of at most a full turn. */
export function isValidBounds(bounds: LatLonBounds): boolean {
  const { sw, ne } = bounds;
  const finite = [sw.lat, sw.lon, ne.lat, ne.lon].every(Number.isFinite);
  return finite && Math.abs(sw.lat) <= 90 && Math.abs(ne.lat) <= 90 && Math.abs(sw.lon) <= 180 && ne.lon >= sw.lon && ne.lon - sw.lon <= 360;
}

/** Mean latitude and the circular mean of the two longitudes, in [−180, 180). */
export function boundsCenter(bounds: LatLonBounds): LatLon {
  const rad = Math.PI / 180;
  const x = Math.cos(bounds.sw.lon * rad) + Math.cos(bounds.ne.lon * rad);
  const y = Math.sin(bounds.sw.lon * rad) + Math.sin(bounds.ne.lon * rad);
  const lon = x === 0 && y === 0 ? (bounds.sw.lon + bounds.ne.lon) / 2 : Math.atan2(y, x) / rad;
  return { lat: (bounds.sw.lat + bounds.ne.lat) / 2, lon: modFloor(lon + 180, 360) - 180 };
}

/** The zoom to show: the user's, else the fitted one clamped to 0–17, else 15 before any fit. */
export function cameraZoom(userZoom: number | undefined, fittedZoom: number | undefined): number {
  if (userZoom !== undefined) return userZoom;
  if (fittedZoom === undefined || !Number.isFinite(fittedZoom)) return UNFITTED_ZOOM;
  return Math.min(MAX_AUTO_ZOOM, Math.max(0, fittedZoom));
}
