import { describe, expect, it } from 'vitest';
import { bearing, getDistance, type LatLon } from '../data/geo';
import { InterpolationMode } from '../data/interpolation';
import { TimeSeriesRows } from '../data/timeSeries';
import { getBoatBow, getBoatCenter, getBoatHeading, getBoatShape, getRecordedPosition, type BoatDimensions } from './boatGeometry';

const T = Date.UTC(2024, 5, 1, 12);
const GPS = { lat: 54.3, lon: 10.1 };

/** A cursor on a one-row series holding the given cells. */
function at(cells: Record<string, number | undefined>) {
  const columns = Object.keys(cells);
  return new TimeSeriesRows([T], columns, [columns.map((c) => cells[c])]).getCursorAtIndexPosition(0)!;
}

/** Metres ahead of `from` along `heading` (negative: astern), and metres off that line. */
function offset(from: LatLon, to: LatLon, heading: number): { ahead: number; across: number } {
  const d = getDistance(from.lat, from.lon, to.lat, to.lon);
  if (d === 0) return { ahead: 0, across: 0 };
  const angle = ((bearing(from.lat, from.lon, to.lat, to.lon) - heading) * Math.PI) / 180;
  return { ahead: d * Math.cos(angle), across: d * Math.sin(angle) };
}

describe('getBoatHeading', () => {
  it.each<[string, Record<string, number>, number | undefined]>([
    ['true heading first', { COG: 5, Heading: 20, Heading_True: 30 }, 30],
    ['heading before course', { COG: 5, Heading: 20 }, 20],
    ['true course before course', { COG: 5, COG_True: 7, Heading_Mag: 9 }, 7],
    ['magnetic heading before magnetic course', { COG_Mag: 1, Heading_Mag: 9 }, 9],
    ['none', { TWA: 40 }, undefined],
  ])('%s', (_name, cells, expected) => {
    expect(getBoatHeading(at(cells))).toBe(expected);
  });
});

describe('centre and bow', () => {
  const boat10 = (gpsOffset?: number): BoatDimensions => ({ boatLength: 10, gpsOffset });
  it.each<[string, Record<string, number | undefined>, BoatDimensions, number | undefined, number | undefined]>([
    // name, cells, boat, centre metres ahead of the GPS position, bow metres ahead of it
    ['antenna amidships', { Lat: GPS.lat, Lon: GPS.lon, Heading: 30 }, boat10(0.5), 0, 5],
    ['antenna a quarter from the stern', { Lat: GPS.lat, Lon: GPS.lon, Heading: 30 }, boat10(0.25), 2.5, 7.5],
    ['antenna at the stern', { Lat: GPS.lat, Lon: GPS.lon, Heading: 30 }, boat10(0), 5, 10],
    ['antenna at the bow', { Lat: GPS.lat, Lon: GPS.lon, Heading: 30 }, boat10(1), -5, 0],
    ['amidships without heading: centre only', { Lat: GPS.lat, Lon: GPS.lon }, boat10(0.5), 0, undefined],
    ['unknown offset', { Lat: GPS.lat, Lon: GPS.lon, Heading: 30 }, boat10(undefined), undefined, undefined],
    ['unknown length', { Lat: GPS.lat, Lon: GPS.lon, Heading: 30 }, { gpsOffset: 0.25 }, undefined, undefined],
    ['no position', { Heading: 30 }, boat10(0.5), undefined, undefined],
    ['latitude beyond the pole', { Lat: 95, Lon: GPS.lon, Heading: 30 }, boat10(0.5), undefined, undefined],
  ])('%s', (_name, cells, boat, centreAhead, bowAhead) => {
    const cursor = at(cells);
    const center = getBoatCenter(cursor, boat);
    const bow = getBoatBow(cursor, boat);
    if (centreAhead === undefined) expect(center).toBeUndefined();
    else {
      const { ahead, across } = offset(GPS, center!, 30);
      expect(ahead).toBeCloseTo(centreAhead, 6);
      expect(across).toBeCloseTo(0, 6);
    }
    if (bowAhead === undefined) expect(bow).toBeUndefined();
    else {
      const { ahead, across } = offset(GPS, bow!, 30);
      expect(ahead).toBeCloseTo(bowAhead, 6);
      expect(across).toBeCloseTo(0, 6);
    }
  });

  it('prefers the recorded bow and centre columns', () => {
    const cursor = at({ LatBow: 1, LonBow: 2, LatCenter: 3, LonCenter: 4, Lat: 5, Lon: 6, Heading: 0 });
    expect(getBoatBow(cursor, boat10(0.5))).toEqual({ lat: 1, lon: 2 });
    expect(getBoatCenter(cursor, boat10(0.5))).toEqual({ lat: 3, lon: 4 });
    expect(getRecordedPosition(cursor)).toEqual({ lat: 3, lon: 4 });
    expect(getRecordedPosition(at({ Lat: 5, Lon: 6, Heading: 0 }))).toEqual({ lat: 5, lon: 6 });
  });

  it('moves the centre columns half a length ahead for the bow', () => {
    const center = { lat: -33.8, lon: 151.2 };
    const bow = getBoatBow(at({ LatCenter: center.lat, LonCenter: center.lon, Lat: 0, Lon: 0, Heading: 200 }), boat10(0.1))!;
    const { ahead, across } = offset(center, bow, 200);
    expect(ahead).toBeCloseTo(5, 6);
    expect(across).toBeCloseTo(0, 6);
  });

  it.each<[string, Record<string, number>, LatLon]>([
    ['the centre columns', { LatCenter: 3, LonCenter: 4, Lat: 5, Lon: 6 }, { lat: 3, lon: 4 }],
    ['the GPS position', { Lat: 5, Lon: 6 }, { lat: 5, lon: 6 }],
  ])('with any coordinate allowed and no heading, the bow is %s', (_name, cells, expected) => {
    expect(getBoatBow(at(cells), boat10(0.3))).toBeUndefined();
    expect(getBoatBow(at(cells), boat10(0.3), { allowAnyCoordinate: true })).toEqual(expected);
  });
});

describe('getBoatShape', () => {
  it('outlines a 10 m boat heading north around its centre', () => {
    const shape = getBoatShape(at({ Lat: GPS.lat, Lon: GPS.lon, Heading: 0 }), { boatLength: 10, gpsOffset: 0.5 })!;
    expect(shape.center).toEqual(GPS);
    const rel = (p: LatLon) => offset(GPS, p, 0);
    expect(rel(shape.bow).ahead).toBeCloseTo(5, 6);
    expect(rel(shape.sternMidPoint).ahead).toBeCloseTo(-5, 6);
    // 0.14 × L either side of the stern: starboard to the east, port to the west.
    expect(rel(shape.stbdAftCorner).ahead).toBeCloseTo(-5, 4);
    expect(rel(shape.stbdAftCorner).across).toBeCloseTo(1.4, 4);
    expect(rel(shape.portAftCorner).across).toBeCloseTo(-1.4, 4);
  });

  it.each<[string, Record<string, number>, BoatDimensions]>([
    ['no heading', { Lat: 1, Lon: 2 }, { boatLength: 10, gpsOffset: 0.5 }],
    ['no length', { Lat: 1, Lon: 2, Heading: 9 }, { gpsOffset: 0.5 }],
    ['no position', { Heading: 9 }, { boatLength: 10, gpsOffset: 0.5 }],
  ])('has none with %s', (_name, cells, boat) => {
    expect(getBoatShape(at(cells), boat)).toBeUndefined();
  });
});

describe('positions between samples', () => {
  it('interpolates across the 180° meridian between the samples, not across the globe', () => {
    const series = new TimeSeriesRows([T, T + 2000], ['Lat', 'Lon', 'Heading'], [
      [-17, 179.9999, 90],
      [-17, -179.9997, 90],
    ]);
    const cursor = series.getCursor(T + 1000, { interpolationMode: InterpolationMode.LinearAuto })!;
    const center = getBoatCenter(cursor, { boatLength: 10, gpsOffset: 0.5 })!;
    expect(center.lat).toBeCloseTo(-17, 9);
    expect(center.lon).toBeCloseTo(-179.9999, 7);
  });

  it('interpolates ordinary longitudes linearly', () => {
    const series = new TimeSeriesRows([T, T + 4000], ['Lat', 'Lon'], [
      [54, 10.1],
      [54.002, 10.104],
    ]);
    const center = getBoatCenter(series.getCursor(T + 1000, { interpolationMode: InterpolationMode.LinearAuto })!, { gpsOffset: 0.5 })!;
    expect(center.lat).toBeCloseTo(54.0005, 9);
    expect(center.lon).toBeCloseTo(10.101, 9);
  });
});
