import type { Feature, LineString } from 'geojson';
import type { LatLon } from '../data/geo';
import { InterpolationMode, type InterpolationOptions } from '../data/interpolation';
import type { TimeRange, TimeSeries, TimeSeriesCursor } from '../data/timeSeries';

/** A segment longer than this is split even when its colour and width stay the same. */
export const LINE_LENGHT_TIME_LIMIT_MILLI = 60_000;
export const TEST_BAND_COLOR = '#9D3F9D';
export const TEST_BAND_WIDTH = 15;

/** Colour and width of a track: constants, or functions of a sample that may give none. */
export interface TrackStyle {
  readonly color: string | ((cursor: TimeSeriesCursor) => string | undefined);
  readonly width: number | ((cursor: TimeSeriesCursor) => number | undefined);
}

export interface TrackSegmentProperties {
  readonly color: string;
  readonly width: number;
  readonly startTime: number;
  readonly endTime: number;
}

export type TrackFeature = Feature<LineString, TrackSegmentProperties>;

/**
 * The cursors of a track over a range: one at the start (or the first sample after it), every
 * sample up to the end cursor's sample, and one at the end (or the last sample before it).
 */
function* trackCursors(series: TimeSeries, range: TimeRange, options: InterpolationOptions | undefined): Generator<TimeSeriesCursor> {
  if (!(range.start <= range.end)) return;
  const start = series.getCursor(range.start, options) ?? series.getCursorAtOrAfterIndexValue(range.start);
  const end = series.getCursor(range.end, options) ?? series.getCursorAtOrBeforeIndexValue(range.end);
  if (!start || !end || start.getIndexValue() > end.getIndexValue()) return;
  const endPosition = end.position;
  const endTime = end.getIndexValue();
  let lastTime: number | undefined;
  for (
    let cursor: TimeSeriesCursor | undefined = start;
    cursor && (cursor.position < endPosition || (cursor.position === endPosition && cursor.getIndexValue() < endTime));
    cursor = cursor.getNextCursor()
  ) {
    yield cursor;
    lastTime = cursor.getIndexValue();
  }
  if (lastTime !== endTime) yield end;
}

function styleColor(style: TrackStyle, cursor: TimeSeriesCursor): string {
  return typeof style.color === 'string' ? style.color : (style.color(cursor) ?? 'black');
}

function styleWidth(style: TrackStyle, cursor: TimeSeriesCursor): number {
  const width = typeof style.width === 'number' ? style.width : style.width(cursor);
  return width === undefined || !Number.isFinite(width) ? 1 : Math.round(width);
}

interface OpenSegment {
  readonly coordinates: [number, number][];
  readonly color: string;
  readonly width: number;
  readonly startTime: number;
  endTime: number;
}

/**
 * Splits a track into line features of constant colour and width. A gap longer than the
 * interpolation limit breaks the line; a change of colour or width, or a segment older than
 * 60 s, closes the segment at the current point and starts the next one there. Longitudes run on
 * continuously within a segment, so a track across the 180° meridian does not span the globe.
 */
export function makeTrackFeatures(
  series: TimeSeries,
  range: TimeRange,
  options: InterpolationOptions | undefined,
  position: (cursor: TimeSeriesCursor) => LatLon | undefined,
  style: TrackStyle,
): TrackFeature[] {
  const features: TrackFeature[] = [];
  const limit = options?.limit;
  let current: OpenSegment | undefined;
  let previousTime: number | undefined;

  const close = () => {
    if (current && current.coordinates.length >= 2) {
      const { coordinates, color, width, startTime, endTime } = current;
      features.push({ type: 'Feature', geometry: { type: 'LineString', coordinates }, properties: { color, width, startTime, endTime } });
    }
    current = undefined;
  };
  const append = (segment: OpenSegment, point: LatLon, time: number) => {
    const last = segment.coordinates.at(-1);
    let lon = point.lon;
    if (last) lon += 360 * Math.round((last[0] - lon) / 360);
    segment.coordinates.push([lon, point.lat]);
    segment.endTime = time;
  };

  for (const cursor of trackCursors(series, range, options)) {
    const point = position(cursor);
    if (!point) continue;
    const time = cursor.getIndexValue();
    if (limit !== undefined && previousTime !== undefined && time - previousTime > limit) close();
    previousTime = time;
    const color = styleColor(style, cursor);
    const width = styleWidth(style, cursor);
    if (!current) current = { coordinates: [], color, width, startTime: time, endTime: time };
    append(current, point, time);
    if (color !== current.color || width !== current.width || time - current.startTime > LINE_LENGHT_TIME_LIMIT_MILLI) {
      const startLon = current.coordinates.at(-1)![0];
      close();
      current = { coordinates: [], color, width, startTime: time, endTime: time };
      append(current, { lat: point.lat, lon: startLon }, time);
    }
  }
  close();
  return features;
}

/** Interpolation of the test bands: linear per metric kind, half the display window, extrapolated. */
export function testBandInterpolation(visibleDuration: number): InterpolationOptions {
  return { interpolationMode: InterpolationMode.LinearAuto, limit: visibleDuration / 2, allowExtrapolation: true };
}

/** The band of one test over one boat's recorded positions. */
export function makeTestBandFeatures(
  series: TimeSeries,
  range: TimeRange,
  visibleDuration: number,
  recordedPosition: (cursor: TimeSeriesCursor) => LatLon | undefined,
): TrackFeature[] {
  return makeTrackFeatures(series, range, testBandInterpolation(visibleDuration), recordedPosition, { color: TEST_BAND_COLOR, width: TEST_BAND_WIDTH });
}
