import { getLocationFromBearing, type LatLon } from '../data/geo';
import type { TimeSeriesCursor } from '../data/timeSeries';
import type { BoatInfo } from '../dashboard/types';

/** The corners of a boat's outline: a triangle from the bow to the two aft corners. */
export interface BoatShape {
  readonly bow: LatLon;
  readonly center: LatLon;
  readonly sternMidPoint: LatLon;
  readonly stbdAftCorner: LatLon;
  readonly portAftCorner: LatLon;
}

/** Beam as a fraction of the boat length. */
export const BEAM_RATIO = 0.28;

const HEADING_COLUMNS = ['Heading_True', 'Heading', 'COG_True', 'COG', 'Heading_Mag', 'COG_Mag'] as const;

/** A cell that can be used as a number: present and finite. */
function finiteValue(cursor: TimeSeriesCursor, column: string): number | undefined {
  const value = cursor.getColumnValue(column);
  return value !== undefined && Number.isFinite(value) ? value : undefined;
}

/** A position from two columns when both are finite and within the globe's ranges. */
function positionOf(cursor: TimeSeriesCursor, latColumn: string, lonColumn: string): LatLon | undefined {
  const lat = finiteValue(cursor, latColumn);
  const lon = finiteValue(cursor, lonColumn);
  if (lat === undefined || lon === undefined || Math.abs(lat) > 90 || Math.abs(lon) > 180) return undefined;
  return { lat, lon };
}

function move(from: LatLon, distance: number, bearing: number): LatLon {
  return getLocationFromBearing(from.lat, from.lon, distance, bearing);
}

/** Length and GPS offset (antenna distance from the stern as a fraction of the length) when both are usable. */
function boatDimensions(boat: BoatInfo | undefined): { length: number; gpsOffset: number } | undefined {
  const length = boat?.boatLength;
  const gpsOffset = boat?.gpsOffset;
  if (length === undefined || gpsOffset === undefined || !(length > 0) || !Number.isFinite(length) || !Number.isFinite(gpsOffset)) return undefined;
  return { length, gpsOffset };
}

/** The first present heading column: true heading, heading, true COG, COG, magnetic heading, magnetic COG. */
export function getBoatHeading(cursor: TimeSeriesCursor): number | undefined {
  for (const column of HEADING_COLUMNS) {
    const value = finiteValue(cursor, column);
    if (value !== undefined) return value;
  }
  return undefined;
}

/**
 * The boat's centre: the centre columns; the GPS position when the antenna sits midships; the GPS
 * position moved L × (0.5 − offset) along the heading; with `allowAnyCoordinate` the bare GPS position.
 */
export function getBoatCenter(cursor: TimeSeriesCursor, boat: BoatInfo | undefined, allowAnyCoordinate = false): LatLon | undefined {
  const center = positionOf(cursor, 'LatCenter', 'LonCenter');
  if (center) return center;
  const gps = positionOf(cursor, 'Lat', 'Lon');
  if (!gps) return undefined;
  if (boat?.gpsOffset === 0.5) return gps;
  const heading = getBoatHeading(cursor);
  const dimensions = boatDimensions(boat);
  if (heading !== undefined && dimensions) return move(gps, dimensions.length * (0.5 - dimensions.gpsOffset), heading);
  return allowAnyCoordinate ? gps : undefined;
}

/**
 * The bow: the bow columns; the centre columns moved L / 2 ahead; (any coordinate) the centre
 * columns; the GPS position moved L × (1 − offset) ahead; (any coordinate) the GPS position.
 */
export function getBoatBow(cursor: TimeSeriesCursor, boat: BoatInfo | undefined, allowAnyCoordinate = false): LatLon | undefined {
  const bow = positionOf(cursor, 'LatBow', 'LonBow');
  if (bow) return bow;
  const heading = getBoatHeading(cursor);
  const dimensions = boatDimensions(boat);
  const center = positionOf(cursor, 'LatCenter', 'LonCenter');
  if (center) {
    if (heading !== undefined && dimensions) return move(center, dimensions.length / 2, heading);
    if (allowAnyCoordinate) return center;
  }
  const gps = positionOf(cursor, 'Lat', 'Lon');
  if (!gps) return undefined;
  if (heading !== undefined && dimensions) return move(gps, dimensions.length * (1 - dimensions.gpsOffset), heading);
  return allowAnyCoordinate ? gps : undefined;
}

/** The outline around the centre (no last-resort position) along the heading; none without either or without a length. */
export function getBoatShape(cursor: TimeSeriesCursor, boat: BoatInfo | undefined): BoatShape | undefined {
  const center = getBoatCenter(cursor, boat);
  const heading = getBoatHeading(cursor);
  const length = boat?.boatLength;
  if (!center || heading === undefined || length === undefined || !(length > 0) || !Number.isFinite(length)) return undefined;
  const sternMidPoint = move(center, length / 2, heading + 180);
  const halfBeam = (BEAM_RATIO / 2) * length;
  return {
    bow: move(center, length / 2, heading),
    center,
    sternMidPoint,
    stbdAftCorner: move(sternMidPoint, halfBeam, heading + 90),
    portAftCorner: move(sternMidPoint, halfBeam, heading + 270),
  };
}

/** The position as recorded: the centre columns when present, else the GPS position; no offset correction. */
export function getRecordedPosition(cursor: TimeSeriesCursor): LatLon | undefined {
  return positionOf(cursor, 'LatCenter', 'LonCenter') ?? positionOf(cursor, 'Lat', 'Lon');
}
