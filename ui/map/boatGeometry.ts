import { getLocationFromBearing, type LatLon } from '../data/geo';
import { InterpolationMode } from '../data/interpolation';
import { TimeSeriesCursorInterpolated, type TimeSeriesCursor } from '../data/timeSeries';

/** Hull outline of a boat: bow, centre and the three points of its stern. */
export interface BoatShape {
  readonly bow: LatLon;
  readonly center: LatLon;
  readonly sternMidPoint: LatLon;
  readonly stbdAftCorner: LatLon;
  readonly portAftCorner: LatLon;
}

/** What the geometry needs of a boat. */
export interface BoatDimensions {
  /** Metres. */
  readonly boatLength?: number;
  /** Distance of the GPS antenna from the stern, as a fraction of the boat length. */
  readonly gpsOffset?: number;
}

export interface BoatPositionOptions {
  /** Fall back to a position column as recorded when no better rule applies. */
  readonly allowAnyCoordinate?: boolean;
}

/** Beam as a fraction of the boat length. */
export const BEAM_FRACTION = 0.28;

const HEADING_COLUMNS = ['Heading_True', 'Heading', 'COG_True', 'COG', 'Heading_Mag', 'COG_Mag'] as const;

function finite(value: number | undefined): number | undefined {
  return value !== undefined && Number.isFinite(value) ? value : undefined;
}

/**
 * Longitude at an interpolated cursor. Interpolated on the circle, so that samples either side of
 * the 180° meridian give a point between them and not one on the far side of the globe.
 */
function readLongitude(cursor: TimeSeriesCursor, column: string): number | undefined {
  if (!(cursor instanceof TimeSeriesCursorInterpolated) || cursor.interpolationOptions.interpolationMode === InterpolationMode.Pad) {
    return finite(cursor.getColumnValue(column));
  }
  const onCircle = new TimeSeriesCursorInterpolated(cursor.series, cursor.searchValue, cursor.position, {
    ...cursor.interpolationOptions,
    interpolationMode: InterpolationMode.LinearBearing,
  });
  const lon = finite(onCircle.getColumnValue(column));
  return lon === undefined ? undefined : lon >= 180 ? lon - 360 : lon;
}

/** A position from a pair of columns; none when either is missing or not a finite number. */
function readPosition(cursor: TimeSeriesCursor, latColumn: string, lonColumn: string): LatLon | undefined {
  const lat = finite(cursor.getColumnValue(latColumn));
  if (lat === undefined || lat < -90 || lat > 90) return undefined;
  const lon = readLongitude(cursor, lonColumn);
  return lon === undefined ? undefined : { lat, lon };
}

function move(from: LatLon, distance: number, bearing: number): LatLon {
  return getLocationFromBearing(from.lat, from.lon, distance, bearing);
}

function knownLength(boat: BoatDimensions): number | undefined {
  const length = finite(boat.boatLength);
  return length !== undefined && length > 0 ? length : undefined;
}

function knownGpsOffset(boat: BoatDimensions): number | undefined {
  return finite(boat.gpsOffset);
}

/** The first present of the true, plain and magnetic headings and courses. */
export function getBoatHeading(cursor: TimeSeriesCursor): number | undefined {
  for (const column of HEADING_COLUMNS) {
    const heading = finite(cursor.getColumnValue(column));
    if (heading !== undefined) return heading;
  }
  return undefined;
}

/**
 * The boat's centre: the centre columns; the GPS position when the antenna sits amidships; the GPS
 * position moved along the heading by its offset from amidships; with `allowAnyCoordinate` the GPS
 * position as it is.
 */
export function getBoatCenter(cursor: TimeSeriesCursor, boat: BoatDimensions, options: BoatPositionOptions = {}): LatLon | undefined {
  const center = readPosition(cursor, 'LatCenter', 'LonCenter');
  if (center) return center;
  const gps = readPosition(cursor, 'Lat', 'Lon');
  if (!gps) return undefined;
  const gpsOffset = knownGpsOffset(boat);
  if (gpsOffset === 0.5) return gps;
  const heading = getBoatHeading(cursor);
  const length = knownLength(boat);
  if (heading !== undefined && length !== undefined && gpsOffset !== undefined) return move(gps, length * (0.5 - gpsOffset), heading);
  return options.allowAnyCoordinate ? gps : undefined;
}

/**
 * The boat's bow: the bow columns; the centre columns moved half a length ahead; the GPS position
 * moved ahead by the antenna's distance from the bow. With `allowAnyCoordinate` the centre columns
 * or the GPS position stand in where the heading or the boat is unknown.
 */
export function getBoatBow(cursor: TimeSeriesCursor, boat: BoatDimensions, options: BoatPositionOptions = {}): LatLon | undefined {
  const bow = readPosition(cursor, 'LatBow', 'LonBow');
  if (bow) return bow;
  const heading = getBoatHeading(cursor);
  const length = knownLength(boat);
  const center = readPosition(cursor, 'LatCenter', 'LonCenter');
  if (center) {
    if (heading !== undefined && length !== undefined) return move(center, length / 2, heading);
    if (options.allowAnyCoordinate) return center;
  }
  const gps = readPosition(cursor, 'Lat', 'Lon');
  if (!gps) return undefined;
  const gpsOffset = knownGpsOffset(boat);
  if (heading !== undefined && length !== undefined && gpsOffset !== undefined) return move(gps, length * (1 - gpsOffset), heading);
  return options.allowAnyCoordinate ? gps : undefined;
}

/** The hull outline around the centre along the heading; none without a centre, heading or length. */
export function getBoatShape(cursor: TimeSeriesCursor, boat: BoatDimensions): BoatShape | undefined {
  const center = getBoatCenter(cursor, boat);
  const heading = getBoatHeading(cursor);
  const length = knownLength(boat);
  if (!center || heading === undefined || length === undefined) return undefined;
  const sternMidPoint = move(center, length / 2, heading + 180);
  return {
    bow: move(center, length / 2, heading),
    center,
    sternMidPoint,
    stbdAftCorner: move(sternMidPoint, (BEAM_FRACTION / 2) * length, heading + 90),
    portAftCorner: move(sternMidPoint, (BEAM_FRACTION / 2) * length, heading + 270),
  };
}

/** The position as recorded: the centre columns when present, else the GPS position; no offset correction. */
export function getRecordedPosition(cursor: TimeSeriesCursor): LatLon | undefined {
  return readPosition(cursor, 'LatCenter', 'LonCenter') ?? readPosition(cursor, 'Lat', 'Lon');
}
