import { calcAngleDiff, getDistance, getLocationFromBearing, type LatLon } from '../data/geo';
import { InterpolationMode } from '../data/interpolation';
import { mean, meanBearing, MeanMode } from '../data/statistics';
import type { TimeSeries } from '../data/timeSeries';
import { getBoatBow } from '../map/boatGeometry';
import type { LiveBoatEntry, TestRange } from './types';

/** Reference points lie this far (metres) from the boats in the direction of each measure. */
export const REFERENCE_POINT_DISTANCE = 1_000_000;
/** Boats whose heading differs from the mean by more than this (degrees) sail no common course. */
export const MAX_HEADING_SPREAD = 10;
/** Headings and wind are averaged over this span (milliseconds) at each end of a test. */
export const AVERAGING_SPAN = 10_000;
/** Current positions older than this (milliseconds) are not used. */
export const CURRENT_POSITION_LOOK_BACK = 60_000;
/** A mean absolute TWA below this (degrees) is upwind. */
export const UPWIND_TWA_LIMIT = 90;

/** A failure of one test, shown as that test's message. */
export class GainLossError extends Error {}

/** What the gain/loss needs of one boat at the two ends of one test. */
export interface GainLossInput {
  readonly start: number;
  readonly end: number;
  readonly startPosition: LatLon;
  readonly endPosition: LatLon;
  /** Circular means over the first averaging span, bearings in [0, 360), TWA in [−180, 180). */
  readonly startHeading?: number;
  readonly startTwd?: number;
  readonly startTwa?: number;
  /** Likewise over the last averaging span. */
  readonly endHeading?: number;
  readonly endTwd?: number;
  readonly endTwa?: number;
}

export type Tack = 'port' | 'starboard';

/** Distances (metres) to the forward, up (or down) and VMG reference points; unknown with an unknown bearing. */
export interface MeasureValues {
  readonly forward?: number;
  readonly windward?: number;
  readonly vmg?: number;
}

export interface GainLossBearings {
  readonly startHeading?: number;
  readonly endHeading?: number;
  readonly startUp?: number;
  readonly endUp?: number;
  readonly startVmg: number;
  readonly endVmg: number;
  readonly upwind: boolean;
  /** Unknown when the boats' mean TWA changes sign during the test or is missing at an end. */
  readonly tack?: Tack;
}

export interface GainLossBoat {
  readonly startDistances: MeasureValues;
  readonly endDistances: MeasureValues;
  /** The reference boat's distances minus this boat's: positive when this boat is ahead. */
  readonly relativeStart: MeasureValues;
  readonly relativeEnd: MeasureValues;
  readonly forwardGain?: number;
  readonly windwardGain?: number;
  readonly vmgGain?: number;
}

export interface GainLossResult {
  readonly bearings: GainLossBearings;
  /** Per boat, in the order of the inputs. */
  readonly boats: readonly GainLossBoat[];
}

/** Bow positions are read through cursors that interpolate within the display window. */
function positionOptions(visibleDuration: number) {
  return { interpolationMode: InterpolationMode.LinearAuto, limit: visibleDuration };
}

/** The boat's bow at a time, any coordinate allowed; none without a sample around it. */
export function bowAt(entry: LiveBoatEntry, time: number, visibleDuration: number): LatLon | undefined {
  const cursor = entry.timeSeries?.getCursor(time, positionOptions(visibleDuration));
  return cursor ? getBoatBow(cursor, entry.boat, { allowAnyCoordinate: true }) : undefined;
}

export interface DistanceGainLoss {
  /** The time at which all boats had a position, the earliest of their latest ones; none when a boat has no recent position. */
  readonly commonTime?: number;
  /** Per boat, metres from the main boat's bow; 0 for the main boat when it has a position. */
  readonly distances: readonly (number | undefined)[];
}

/** The boats' distances from the main boat at the latest time at which every boat had a position. */
export function calculateDistanceGainLoss(boats: readonly LiveBoatEntry[], now: number, visibleDuration: number): DistanceGainLoss {
  let commonTime: number | undefined;
  for (const { timeSeries } of boats) {
    const latest = timeSeries?.getCursorAtLastIndexPositionWithDataBefore(now, ['Lat', 'Lon'], CURRENT_POSITION_LOOK_BACK);
    if (!latest) {
      commonTime = undefined;
      break;
    }
    const time = latest.getIndexValue();
    commonTime = commonTime === undefined ? time : Math.min(commonTime, time);
  }
  if (commonTime === undefined) return { distances: boats.map(() => undefined) };
  const time = commonTime;
  const bows = boats.map((entry) => bowAt(entry, time, visibleDuration));
  const main = bows[0];
  const distances = bows.map((bow, index) => {
    if (!main || !bow) return undefined;
    return index === 0 ? 0 : finiteOrUndefined(getDistance(main.lat, main.lon, bow.lat, bow.lon));
  });
  return { commonTime, distances };
}

function finiteOrUndefined(value: number | undefined): number | undefined {
  return value !== undefined && Number.isFinite(value) ? value : undefined;
}

/** The present values of a column at the samples from `from` to `to` inclusive. */
function valuesBetween(series: TimeSeries, column: string, from: number, to: number): number[] {
  const values: number[] = [];
  const first = series.getCursorAtOrAfterIndexValue(from);
  if (!first || !series.hasColumn(column)) return values;
  const time = series.indexReader();
  const read = series.columnReader(column);
  for (let position = first.position; position < series.length && time(position) <= to; position++) {
    const value = read(position);
    if (value !== undefined) values.push(value);
  }
  return values;
}

/** The bow positions at the ends of a test and the mean heading and wind over its first and last seconds. */
export function prepareInput(entry: LiveBoatEntry, test: { readonly start: number; readonly end: number }, visibleDuration: number): GainLossInput {
  const series = entry.timeSeries;
  if (!series) throw new GainLossError('No data');
  const { start, end } = test;
  const startPosition = bowAt(entry, start, visibleDuration);
  if (!startPosition) throw new GainLossError('Could not determine position at start of test');
  const endPosition = bowAt(entry, end, visibleDuration);
  if (!endPosition) throw new GainLossError('Could not determine position at end of test');
  const headingColumn = series.hasColumn('Heading') ? 'Heading' : 'COG';
  const averages = (from: number, to: number) => ({
    heading: mean(valuesBetween(series, headingColumn, from, to), MeanMode.Bearing),
    twd: mean(valuesBetween(series, 'TWD', from, to), MeanMode.Bearing),
    twa: mean(valuesBetween(series, 'TWA', from, to), MeanMode.AngleRelative),
  });
  const first = averages(start, start + AVERAGING_SPAN);
  const last = averages(end - AVERAGING_SPAN, end);
  return {
    start,
    end,
    startPosition,
    endPosition,
    startHeading: first.heading,
    startTwd: first.twd,
    startTwa: first.twa,
    endHeading: last.heading,
    endTwd: last.twd,
    endTwa: last.twa,
  };
}

function present(values: readonly (number | undefined)[]): number[] {
  return values.filter((value): value is number => value !== undefined && Number.isFinite(value));
}

/**
 * The centre of the boats' positions. Latitudes are averaged plainly; longitudes on the circle, which
 * is the plain mean for boats close together but stays between them across the 180° meridian.
 */
function centreOf(positions: readonly LatLon[]): LatLon {
  const lat = mean(positions.map((p) => p.lat)) as number;
  const lon = meanBearing(positions.map((p) => p.lon)) as number;
  return { lat, lon: lon >= 180 ? lon - 360 : lon };
}

/** The circular mean of the headings, or none when a boat's heading is more than the allowed spread off it. */
function commonHeading(headings: readonly (number | undefined)[]): number | undefined {
  const known = present(headings);
  const heading = mean(known, MeanMode.Bearing);
  if (heading === undefined) return undefined;
  return known.every((h) => Math.abs(calcAngleDiff(h, heading)) <= MAX_HEADING_SPREAD) ? heading : undefined;
}

function upBearing(heading: number | undefined, upwind: boolean, tack: Tack | undefined): number | undefined {
  if (heading === undefined || tack === undefined) return undefined;
  const towardsPort = upwind === (tack === 'port');
  return towardsPort ? heading - 90 : heading + 90;
}

function signOf(value: number | undefined): number | undefined {
  return value === undefined ? undefined : value < 0 ? -1 : 1;
}

function distanceTo(position: LatLon, point: LatLon | undefined): number | undefined {
  return point ? finiteOrUndefined(getDistance(position.lat, position.lon, point.lat, point.lon)) : undefined;
}

function difference(a: number | undefined, b: number | undefined): number | undefined {
  return a === undefined || b === undefined ? undefined : finiteOrUndefined(a - b);
}

interface ReferencePoints {
  readonly forward?: LatLon;
  readonly windward?: LatLon;
  readonly vmg?: LatLon;
}

function referencePoints(centre: LatLon, forward: number | undefined, up: number | undefined, vmg: number): ReferencePoints {
  const along = (bearing: number | undefined) =>
    bearing === undefined ? undefined : getLocationFromBearing(centre.lat, centre.lon, REFERENCE_POINT_DISTANCE, bearing);
  return { forward: along(forward), windward: along(up), vmg: along(vmg) };
}

function distances(position: LatLon, points: ReferencePoints): MeasureValues {
  return { forward: distanceTo(position, points.forward), windward: distanceTo(position, points.windward), vmg: distanceTo(position, points.vmg) };
}

function relative(reference: MeasureValues, own: MeasureValues): MeasureValues {
  return { forward: difference(reference.forward, own.forward), windward: difference(reference.windward, own.windward), vmg: difference(reference.vmg, own.vmg) };
}

/**
 * How far each boat gained on the reference boat during one test: the change of their distances to
 * reference points far away along the mean course, to windward (leeward downwind) and along the VMG
 * direction. Throws a `GainLossError` when the wind is missing or the boats do not sail the same way.
 */
export function calculateGainLoss(inputs: readonly GainLossInput[], referenceIndex = 1): GainLossResult {
  const reference = inputs[referenceIndex];
  if (!reference) throw new GainLossError('Select boat to compare to');
  const startCentre = centreOf(inputs.map((b) => b.startPosition));
  const endCentre = centreOf(inputs.map((b) => b.endPosition));
  const startHeading = commonHeading(inputs.map((b) => b.startHeading));
  const endHeading = commonHeading(inputs.map((b) => b.endHeading));

  const startTwd = mean(present(inputs.map((b) => b.startTwd)), MeanMode.Bearing);
  if (startTwd === undefined) throw new GainLossError('Missing TWD data from any boat at start of test');
  const endTwd = mean(present(inputs.map((b) => b.endTwd)), MeanMode.Bearing);
  if (endTwd === undefined) throw new GainLossError('Missing TWD data from any boat at end of test');

  const startTwas = inputs.map((b) => finiteOrUndefined(b.startTwa));
  const meanAbsoluteTwa = mean(present(startTwas).map(Math.abs));
  if (meanAbsoluteTwa === undefined) throw new GainLossError('Missing TWA data from any boat at start of test');
  const upwind = meanAbsoluteTwa < UPWIND_TWA_LIMIT;
  if (present(startTwas).some((twa) => Math.abs(twa) < UPWIND_TWA_LIMIT !== upwind)) {
    const listed = startTwas.map((twa) => (twa === undefined ? 'n/a' : String(Math.round(twa))));
    throw new GainLossError(`All boats must point consistently either upwind or downwind at start of test, but TWAs are ${listed.join(', ')}`);
  }

  const startSign = signOf(mean(present(startTwas)));
  const endSign = signOf(mean(present(inputs.map((b) => b.endTwa))));
  const tack: Tack | undefined = startSign !== undefined && startSign === endSign ? (startSign < 0 ? 'port' : 'starboard') : undefined;

  const bearings: GainLossBearings = {
    startHeading,
    endHeading,
    startUp: upBearing(startHeading, upwind, tack),
    endUp: upBearing(endHeading, upwind, tack),
    startVmg: upwind ? startTwd : startTwd + 180,
    endVmg: upwind ? endTwd : endTwd + 180,
    upwind,
    tack,
  };
  const startPoints = referencePoints(startCentre, bearings.startHeading, bearings.startUp, bearings.startVmg);
  const endPoints = referencePoints(endCentre, bearings.endHeading, bearings.endUp, bearings.endVmg);

  const measured = inputs.map((b) => ({ start: distances(b.startPosition, startPoints), end: distances(b.endPosition, endPoints) }));
  const referenceMeasured = measured[referenceIndex] as (typeof measured)[number];
  const boats = measured.map(({ start, end }): GainLossBoat => {
    const relativeStart = relative(referenceMeasured.start, start);
    const relativeEnd = relative(referenceMeasured.end, end);
    return {
      startDistances: start,
      endDistances: end,
      relativeStart,
      relativeEnd,
      forwardGain: difference(relativeEnd.forward, relativeStart.forward),
      windwardGain: difference(relativeEnd.windward, relativeStart.windward),
      vmgGain: difference(relativeEnd.vmg, relativeStart.vmg),
    };
  });
  return { bearings, boats };
}

/** One test as the view shows it: its range, and either the gains or why there are none. */
export interface TestGainLoss {
  readonly start: number;
  readonly end: number;
  readonly result?: GainLossResult;
  readonly error?: string;
}

/**
 * Every test, the most recently started first, with the main boat's gains on the second boat. A
 * test without an end ends at the common time of the latest positions, or at `now` without one.
 */
export function calculateTestGainLosses(
  boats: readonly LiveBoatEntry[],
  testRanges: readonly TestRange[],
  commonTime: number | undefined,
  now: number,
  visibleDuration: number,
): TestGainLoss[] {
  return [...testRanges].reverse().map((range): TestGainLoss => {
    const test = { start: range.start, end: range.end ?? commonTime ?? now };
    try {
      const inputs = boats.map((entry) => prepareInput(entry, test, visibleDuration));
      return { ...test, result: calculateGainLoss(inputs) };
    } catch (error) {
      return { ...test, error: error instanceof Error ? error.message : String(error) };
    }
  });
}
