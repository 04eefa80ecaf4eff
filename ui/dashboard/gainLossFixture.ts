// Test fixture: boats sailing straight lines around a test, in metres on a local flat frame.
import { getLocationFromBearing, type LatLon } from '../data/geo';
import { TimeSeriesRows } from '../data/timeSeries';
import type { LiveBoatEntry } from './types';

export const S = Date.UTC(2024, 5, 1, 12);
export const E = S + 120_000;
export const VISIBLE = 60_000;
export const KIEL = { lat: 54.3, lon: 10.1 };

/** The point `north` and `east` metres from `origin` (flat over the few hundred metres used here). */
export function local(north: number, east: number, origin: LatLon = KIEL): LatLon {
  const p = getLocationFromBearing(origin.lat, origin.lon, Math.abs(north), north < 0 ? 180 : 0);
  return getLocationFromBearing(p.lat, p.lon, Math.abs(east), east < 0 ? 270 : 90);
}

export interface Sailing {
  /** Positions (metres north, east) at the start and at the end of the test. */
  readonly from: readonly [number, number];
  readonly to: readonly [number, number];
  readonly heading?: number;
  readonly twd?: number;
  /** TWA over the first half of the data, and over the second half. */
  readonly twa?: number;
  readonly endTwa?: number;
  readonly origin?: LatLon;
  /** Samples stop here (default 30 s after the test). */
  readonly until?: number;
  readonly headingColumn?: string;
}

/** A boat sailing a straight line at 1 Hz from 30 s before the test to 30 s after it. */
export function boat(name: string, s: Sailing, boatLength?: number, gpsOffset = 0.5): LiveBoatEntry {
  const times: number[] = [];
  const rows: (number | undefined)[][] = [];
  const until = s.until ?? E + 30_000;
  for (let t = S - 30_000; t <= until; t += 1000) {
    const f = (t - S) / (E - S);
    const p = local(s.from[0] + (s.to[0] - s.from[0]) * f, s.from[1] + (s.to[1] - s.from[1]) * f, s.origin);
    const twa = t < (S + E) / 2 ? s.twa : (s.endTwa ?? s.twa);
    times.push(t);
    rows.push([p.lat, p.lon, s.heading, s.twd, twa]);
  }
  const series = new TimeSeriesRows(times, ['Lat', 'Lon', s.headingColumn ?? 'Heading', 'TWD', 'TWA'], rows);
  return { boat: { key: name, name, boatLength, gpsOffset }, timeSeries: series };
}
