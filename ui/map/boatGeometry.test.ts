import { describe, expect, it } from 'vitest';
import { bearing, getDistance, type LatLon } from '../data/geo';
import { TimeSeriesRows } from '../data/timeSeries';
import type { BoatInfo } from '../dashboard/types';
import { getBoatBow, getBoatCenter, getBoatHeading, getBoatShape, getRecordedPosition } from './boatGeometry';

const T = Date.UTC(2024, 5, 1, 12);

function cursorOf(row: Record<string, number | undefined>) {
  const columns = Object.keys(row);
  return new TimeSeriesRows([T], columns, [columns.map((c) => row[c])]).getCursorAtIndexPosition(0)!;
}

const GPS = { Lat: 54.3, Lon: 10.1 };
const boat = (boatLength?: number, gpsOffset?: number): BoatInfo => ({ key: 'b', name: 'B', boatLength, gpsOffset });

/** Distance (m) and bearing (°) from the GPS antenna to a point. */
function offsetFromGps(point: LatLon | undefined): [number, number] | undefined {
  if (!point) return undefined;
  const d = getDistance(GPS.Lat, GPS.Lon, point.lat, point.lon);
  return [Math.round(d * 1000) / 1000, d < 1e-6 ? 0 : Math.round(bearing(GPS.Lat, GPS.Lon, point.lat, point.lon)) % 360];
}

describe('getBoatHeading', () => {
  it.each<[string, Record<string, number | undefined>, number | undefined]>([
    ['true heading first', { Heading_True: 10, Heading: 20, COG: 30 }, 10],
    ['heading before COG', { Heading: 20, COG_True: 25, COG: 30 }, 20],
    ['true COG before COG', { COG_True: 25, COG: 30, Heading_Mag: 40 }, 25],
    ['magnetic heading before magnetic COG', { Heading_Mag: 40, COG_Mag: 50 }, 40],
    ['absent cells are skipped', { Heading_True: undefined, COG: 30 }, 30],
    ['NaN is no heading', { Heading_True: Number.NaN, COG_Mag: 50 }, 50],
    ['no heading column', { Lat: 1, Lon: 2 }, undefined],
  ])('%s', (_name, row, expected) => {
    expect(getBoatHeading(cursorOf(row))).toBe(expected);
  });
});

describe('centre and bow', () => {
  // L = 10 m, heading 90°; [distance, bearing] from the GPS antenna.
  it.each<[string, Record<string, number | undefined>, BoatInfo, boolean, [number, number] | undefined, [number, number] | undefined]>([
    ['antenna midships: centre on it, bow 5 m ahead', { ...GPS, Heading: 90 }, boat(10, 0.5), false, [0, 0], [5, 90]],
    ['antenna a quarter from the stern: centre 2.5 m and bow 7.5 m ahead', { ...GPS, Heading: 90 }, boat(10, 0.25), false, [2.5, 90], [7.5, 90]],
    ['antenna at the bow: centre 5 m astern', { ...GPS, Heading: 90 }, boat(10, 1), false, [5, 270], [0, 0]],
    ['no heading: none unless any coordinate will do', { ...GPS }, boat(10, 0.25), false, undefined, undefined],
    ['no heading, any coordinate: the GPS position', { ...GPS }, boat(10, 0.25), true, [0, 0], [0, 0]],
    ['no boat length: any coordinate gives the GPS position', { ...GPS, Heading: 90 }, boat(undefined, 0.25), true, [0, 0], [0, 0]],
    ['NaN heading counts as none', { ...GPS, Heading: Number.NaN }, boat(10, 0.25), false, undefined, undefined],
    ['no position at all', { Heading: 90 }, boat(10, 0.5), true, undefined, undefined],
    ['latitude out of range is no position', { Lat: 91, Lon: 10, Heading: 90 }, boat(10, 0.5), true, undefined, undefined],
  ])('%s', (_name, row, info, any, center, bow) => {
    const cursor = cursorOf(row);
    expect(offsetFromGps(getBoatCenter(cursor, info, any))).toEqual(center);
    expect(offsetFromGps(getBoatBow(cursor, info, any))).toEqual(bow);
  });

  it('takes centre and bow columns before anything computed', () => {
    const cursor = cursorOf({ ...GPS, Heading: 90, LatCenter: 1, LonCenter: 2, LatBow: 3, LonBow: 4 });
    expect(getBoatCenter(cursor, boat(10, 0.25))).toEqual({ lat: 1, lon: 2 });
    expect(getBoatBow(cursor, boat(10, 0.25))).toEqual({ lat: 3, lon: 4 });
    expect(getRecordedPosition(cursor)).toEqual({ lat: 1, lon: 2 });
  });

  it('moves the centre columns half a length ahead for the bow', () => {
    const cursor = cursorOf({ LatCenter: GPS.Lat, LonCenter: GPS.Lon, Heading: 0 });
    expect(offsetFromGps(getBoatBow(cursor, boat(10, 0.2)))).toEqual([5, 0]);
    // Without a length the centre columns serve only as a last resort.
    expect(getBoatBow(cursor, boat(undefined, 0.2))).toBeUndefined();
    expect(getBoatBow(cursor, boat(undefined, 0.2), true)).toEqual({ lat: GPS.Lat, lon: GPS.Lon });
  });
});

describe('getBoatShape', () => {
  it('is a triangle of the boat length and 0.28 × length beam around the centre', () => {
    const shape = getBoatShape(cursorOf({ ...GPS, Heading: 0 }), boat(10, 0.5))!;
    const d = (a: LatLon, b: LatLon) => Math.round(getDistance(a.lat, a.lon, b.lat, b.lon) * 1000) / 1000;
    expect(d(shape.bow, shape.sternMidPoint)).toBe(10);
    expect(d(shape.stbdAftCorner, shape.portAftCorner)).toBe(2.8);
    expect(shape.stbdAftCorner.lon).toBeGreaterThan(shape.portAftCorner.lon);
    expect(shape.bow.lat).toBeGreaterThan(shape.center.lat);
  });

  it.each<[string, Record<string, number | undefined>, BoatInfo]>([
    ['no heading', { ...GPS }, boat(10, 0.5)],
    ['no length', { ...GPS, Heading: 0 }, boat(undefined, 0.5)],
    ['no centre without the last resort', { ...GPS, Heading: 0 }, boat(10)],
  ])('has no outline with %s', (_name, row, info) => {
    expect(getBoatShape(cursorOf(row), info)).toBeUndefined();
  });

  it('stays on the globe at the pole and across the 180° meridian', () => {
    const pole = getBoatShape(cursorOf({ Lat: 90, Lon: 0, Heading: 0 }), boat(10, 0.5))!;
    const meridian = getBoatShape(cursorOf({ Lat: 0, Lon: 179.99999, Heading: 90 }), boat(10, 0.5))!;
    for (const point of [...Object.values(pole), ...Object.values(meridian)]) {
      expect(Math.abs(point.lat)).toBeLessThanOrEqual(90);
      expect(point.lon).toBeGreaterThanOrEqual(-180);
      expect(point.lon).toBeLessThan(180);
    }
    expect(meridian.bow.lon).toBeLessThan(-179.9);
  });
});
