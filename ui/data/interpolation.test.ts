import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { bearing, calcAngleDiff, getCenter, getDistance, getElementCenter, getLocationFromBearing, modFloor, pointsAreEqual } from './geo';
import { InterpolationMode, type InterpolationOptions } from './interpolation';
import { mean, meanBearing, MeanMode, median, quantile } from './statistics';
import { TimeSeriesCursorInterpolated, TimeSeriesRows } from './timeSeries';

const NOON = Date.UTC(2024, 5, 1, 12);
const s = (seconds: number) => NOON + seconds * 1000;

/** Rows at 0, 6, 7 and 12 s after noon. */
const series = new TimeSeriesRows(
  [s(0), s(6), s(7), s(12)],
  ['x', 'Heading', 'TWA', 'gap', 'Heading_Mag', 'AWA'],
  [
    [10, 350, -170, 1, 350, 190],
    [20, 10, 170, undefined, 370, 170],
    [undefined, 20, undefined, undefined, 380, undefined],
    [40, 30, 0, undefined, 390, 180],
  ],
);

const { Linear, LinearBearing, LinearAngleRelative, LinearAuto } = InterpolationMode;

describe('getCursor', () => {
  it.each<[string, number, InterpolationOptions, string, number | undefined, number | undefined]>([
    // name, time, options, column, expected cursor time, expected value
    ['pad finds the row before', s(3), {}, 'x', s(0), 10],
    ['pad within the limit', s(4.9), { limit: 5000 }, 'x', s(0), 10],
    ['pad exactly at the limit gives none', s(5), { limit: 5000 }, 'x', undefined, undefined],
    ['pad before the first row gives none', s(-1), {}, 'x', undefined, undefined],
    ['pad with extrapolation stands at the asked time', s(9), { allowExtrapolation: true }, 'x', s(9), 20],
    ['pad with extrapolation skips rows without the column', s(8), { allowExtrapolation: true, limit: 5000 }, 'x', s(8), 20],
    ['pad with extrapolation ends at the limit', s(10), { allowExtrapolation: true, limit: 3500 }, 'x', s(10), undefined],
    ['linear halfway', s(3), { interpolationMode: Linear }, 'x', s(3), 15],
    ['linear across a row without the column', s(9), { interpolationMode: Linear }, 'x', s(9), 30],
    ['linear on a row', s(6), { interpolationMode: Linear }, 'x', s(6), 20],
    ['linear within a span longer than the limit', s(1), { interpolationMode: Linear, limit: 5000 }, 'x', s(1), undefined],
    ['linear after the last row', s(13), { interpolationMode: Linear }, 'x', undefined, undefined],
    ['linear after the last row with extrapolation', s(42), { interpolationMode: Linear, allowExtrapolation: true, limit: 60_000 }, 'x', s(12), 40],
    ['linear before the first row with extrapolation', s(-30), { interpolationMode: Linear, allowExtrapolation: true, limit: 60_000 }, 'x', s(0), 10],
    ['linear far after the last row with extrapolation', s(80), { interpolationMode: Linear, allowExtrapolation: true, limit: 60_000 }, 'x', undefined, undefined],
    ['bearing between 350 and 10', s(3), { interpolationMode: LinearBearing }, 'Heading', s(3), 0],
    ['relative between −170 and 170', s(3), { interpolationMode: LinearAngleRelative }, 'TWA', s(3), -180],
    ['auto is circular for bearings', s(3), { interpolationMode: LinearAuto }, 'Heading', s(3), 0],
    ['auto is linear for other columns', s(3), { interpolationMode: LinearAuto }, 'x', s(3), 15],
    ['bearing on a row of a continuous column', s(6), { interpolationMode: LinearBearing }, 'Heading_Mag', s(6), 10],
    ['auto on a row of a continuous bearing', s(7), { interpolationMode: LinearAuto }, 'Heading_Mag', s(7), 20],
    ['relative on a row', s(0), { interpolationMode: LinearAngleRelative }, 'AWA', s(0), -170],
    ['relative on a row at the top of the range', s(12), { interpolationMode: LinearAuto }, 'AWA', s(12), -180],
    ['linear on a row keeps the stored value', s(7), { interpolationMode: Linear }, 'Heading_Mag', s(7), 380],
    ['no value without a later sample', s(3), { interpolationMode: Linear }, 'gap', s(3), undefined],
    ['unknown column', s(3), { interpolationMode: Linear }, 'nope', s(3), undefined],
  ])('%s', (_name, time, options, column, cursorTime, value) => {
    const cursor = series.getCursor(time, options);
    expect(cursor?.getIndexValue()).toBe(cursorTime);
    const actual = cursor?.getColumnValue(column);
    if (value === undefined) expect(actual).toBeUndefined();
    else expect(actual).toBeCloseTo(value, 9);
  });

  it('returns the row itself for pad without extrapolation', () => {
    const cursor = series.getCursor(s(3))!;
    expect(cursor.isInterpolated).toBe(false);
    expect(cursor.getIndexValue()).toBe(s(0));
  });

  it('steps from an interpolated cursor to the rows around it', () => {
    const between = series.getCursor(s(3), { interpolationMode: Linear })!;
    expect(between.getPreviousCursor()?.getIndexValue()).toBe(s(0));
    expect(between.getNextCursor()?.getIndexValue()).toBe(s(6));
    expect(between.getCursorWithoutInterpolation().getIndexValue()).toBe(s(0));
    const onRow = series.getCursor(s(6), { interpolationMode: Linear })!;
    expect(onRow.getPreviousCursor()?.getIndexValue()).toBe(s(0));
  });

  it('refuses an interpolated cursor before its base row or with a negative limit', () => {
    expect(() => new TimeSeriesCursorInterpolated(series, s(-1), 0, {})).toThrow(
      `Expected searchValue (${s(-1)}) to be at or after cursor index value (${s(0)})`,
    );
    expect(() => new TimeSeriesCursorInterpolated(series, s(1), 0, { limit: -1 })).toThrow('Expected limit to be >= zero');
    expect(series.getCursor(s(1), { limit: -1 })).toBeUndefined();
  });

  it('uses a hint without changing the result', () => {
    const previous = series.getCursorAtIndexPosition(1)!;
    for (const time of [s(-1), s(3), s(6), s(6.5), s(20)]) {
      expect(series.getCursor(time, { interpolationMode: Linear }, { cursor: previous, offsets: [-2000, 2000] })?.getIndexValue()).toBe(
        series.getCursor(time, { interpolationMode: Linear })?.getIndexValue(),
      );
    }
  });
});

describe('damping', () => {
  const rows = new TimeSeriesRows(
    [s(4), s(5), s(7), s(10), s(11)],
    ['x', 'Heading'],
    [
      [100, 0],
      [1, 350],
      [2, undefined],
      [3, 20],
      [50, 0],
    ],
  );

  it.each<[string, number, Parameters<typeof rows.getCursor>[1], Parameters<NonNullable<ReturnType<typeof rows.getCursor>>['getColumnValue']>[1], string, number]>([
    ['collects the rows from 12:00:05 to 12:00:10', s(10), {}, { before: 5000 }, 'x', 2],
    ['adds the rows after the cursor', s(10), {}, { before: 5000, after: 1000 }, 'x', 14],
    ['averages bearings on the circle', s(10), {}, { before: 5000 }, 'Heading', 5],
    ['can be told to average bearings linearly', s(10), {}, { before: 5000, meanMode: MeanMode.Linear }, 'Heading', 185],
    ['starts at the base row of an interpolated cursor', s(9), { interpolationMode: Linear }, { before: 4000 }, 'x', 1.5],
  ])('%s', (_name, time, options, window, column, expected) => {
    expect(rows.getCursor(time, options)?.getColumnValue(column, window)).toBeCloseTo(expected, 9);
  });

  const cancelOut = (bearings: readonly (number | undefined)[]) => {
    const present = bearings.filter((b) => b !== undefined);
    const sin = present.reduce((sum, b) => sum + Math.sin((b * Math.PI) / 180), 0);
    const cos = present.reduce((sum, b) => sum + Math.cos((b * Math.PI) / 180), 0);
    return present.length > 0 && Math.hypot(sin, cos) < 1e-9;
  };

  it('agrees with the mean over a linear scan, whatever order the cursors are asked in', () => {
    fc.assert(
      fc.property(
        fc.array(fc.tuple(fc.integer({ min: 1, max: 3 }), fc.option(fc.integer({ min: 0, max: 359 }), { nil: undefined })), { minLength: 10, maxLength: 120 }),
        fc.array(fc.nat(), { minLength: 1, maxLength: 60 }),
        fc.integer({ min: 0, max: 20 }),
        fc.option(fc.integer({ min: 0, max: 10 }), { nil: undefined }),
        fc.boolean(),
        (steps, askedTimes, before, after, sortTimes) => {
          let time = 0;
          const times = steps.map(([step]) => (time += step));
          const values = steps.map(([, value]) => value);
          const rows = new TimeSeriesRows(times, ['x', 'Heading'], values.map((value) => [value, value]));
          // Times within the series, where every asked time has a cursor.
          const first = times[0] as number;
          const within = askedTimes.map((n) => first + (n % (time - first + 1)));
          const asked = sortTimes ? within.sort((a, b) => a - b) : within;
          for (const t of asked) {
            const cursor = rows.getCursor(t, { interpolationMode: Linear });
            if (!cursor) continue;
            const base = cursor.getCursorWithoutInterpolation().position;
            const inWindow = values.filter((_, p) => {
              const rowTime = times[p] as number;
              return (p <= base && rowTime >= t - before) || (after !== undefined && p > base && rowTime <= t + after);
            });
            for (const [column, mode] of [['x', MeanMode.Linear], ['Heading', MeanMode.Bearing]] as const) {
              // Bearings that cancel out (3° and 183°) have no mean direction: rounding picks one.
              if (mode === MeanMode.Bearing && cancelOut(inWindow)) continue;
              const expected = mean(inWindow, mode);
              const actual = cursor.getColumnValue(column, { before, after });
              if (expected === undefined) expect(actual).toBeUndefined();
              else expect(Math.abs(calcAngleDiff(actual as number, expected))).toBeLessThan(1e-6);
            }
          }
        },
      ),
    );
  });

  it('is absent when the window holds no value', () => {
    expect(rows.getCursor(s(7))?.getColumnValue('Heading', { before: 500 })).toBeUndefined();
  });
});

describe('means and order statistics', () => {
  it.each<[string, (number | undefined)[], MeanMode, number | undefined]>([
    ['linear', [1, 2, undefined, 6], MeanMode.Linear, 3],
    ['bearings across north', [350, 20], MeanMode.Bearing, 5],
    ['bearings stay in [0, 360)', [340, 350], MeanMode.Bearing, 345],
    ['relative angles across the stern', [170, -170], MeanMode.AngleRelative, -180],
    ['nothing present', [undefined], MeanMode.Linear, undefined],
  ])('mean: %s', (_name, values, mode, expected) => {
    const actual = mean(values, mode);
    if (expected === undefined) expect(actual).toBeUndefined();
    else expect(actual).toBeCloseTo(expected, 9);
  });

  it('meanBearing is not normalised', () => {
    expect(meanBearing([340, 350])).toBeCloseTo(-15, 9);
    expect(meanBearing([])).toBeUndefined();
  });

  const oneToTen = [7, 3, 10, 1, 9, 2, 8, 4, 6, 5];
  it.each<[readonly number[], number, number]>([
    [[1000, 1000, 3000], 0.5, 1000],
    [[1000, 3000], 0.5, 2000],
    [oneToTen, 0.05, 1],
    [oneToTen, 0.8, 8.5],
    [oneToTen, 0.95, 10],
    [oneToTen, 0, 1],
    [oneToTen, 1, 10],
    [[5, 1, 3, 2, 4], 0.4, 3],
    [[2, 2, 2, 1, 1], 0.5, 2],
  ])('quantile of %j at %d is %d', (values, p, expected) => {
    const copy = [...values];
    expect(quantile(values, p)).toBe(expected);
    expect(values).toEqual(copy);
  });

  it('agrees with a full sort', () => {
    for (let n = 1; n < 40; n++) {
      const values = Array.from({ length: n }, (_, i) => (i * 7919) % 13);
      const sorted = [...values].sort((a, b) => a - b);
      for (const p of [0.1, 0.25, 0.5, 0.75, 0.9]) {
        const i = n * p;
        const expected = !Number.isInteger(i)
          ? sorted[Math.ceil(i) - 1]
          : n % 2 === 0
            ? ((sorted[i - 1] as number) + (sorted[i] as number)) / 2
            : sorted[i];
        expect(quantile(values, p)).toBe(expected);
      }
    }
  });

  it.each([
    [[], 0.5, 'quantile requires at least one data point.'],
    [[1], 1.5, 'quantiles must be between 0 and 1'],
    [[1], Number.NaN, 'quantiles must be between 0 and 1'],
  ])('quantile of %j at %d fails', (values, p, message) => {
    expect(() => quantile(values, p)).toThrow(message);
  });

  it('median of intervals', () => {
    expect(median([1000, 1000, 3000])).toBe(1000);
  });
});

describe('geodesy', () => {
  it.each([
    [10, 350, 20],
    [350, 10, -20],
    [180, 0, -180],
    [0, 180, -180],
    [-720, 10, -10],
  ])('calcAngleDiff(%d, %d) is %d', (a, b, expected) => {
    expect(calcAngleDiff(a, b)).toBe(expected);
  });

  it('measures one minute of latitude as about a nautical mile', () => {
    expect(getDistance(0, 0, 1 / 60, 0)).toBeCloseTo(1853.25, 1);
    expect(getDistance(51, 1, 51, 1)).toBe(0);
  });

  it.each([
    [0, 0, 1, 0, 0],
    [0, 0, 0, 1, 90],
    [0, 0, -1, 0, 180],
    [0, 0, 0, -1, 270],
  ])('bearing from (%d, %d) to (%d, %d) is %d', (lat1, lon1, lat2, lon2, expected) => {
    expect(bearing(lat1, lon1, lat2, lon2)).toBeCloseTo(expected, 9);
  });

  it('goes out and comes back along a great circle', () => {
    const start = { lat: 54.32, lon: 10.15 };
    const there = getLocationFromBearing(start.lat, start.lon, 5000, 63);
    expect(getDistance(start.lat, start.lon, there.lat, there.lon)).toBeCloseTo(5000, 6);
    expect(bearing(start.lat, start.lon, there.lat, there.lon)).toBeCloseTo(63, 6);
    const centre = getCenter(start.lat, start.lon, there.lat, there.lon);
    expect(getDistance(start.lat, start.lon, centre.lat, centre.lon)).toBeCloseTo(2500, 6);
    expect(getElementCenter({ coord1: start, coord2: there })).toEqual(centre);
    expect(getElementCenter({ coord1: start })).toBe(start);
    expect(getLocationFromBearing(0, 179.99, 10_000, 90).lon).toBeLessThan(-179.9);
  });

  it('compares points to 6 fraction digits', () => {
    expect(pointsAreEqual(1.0000001, 2, 1.0000004, 2)).toBe(true);
    expect(pointsAreEqual(1.000001, 2, 1.000002, 2)).toBe(false);
  });

  it('modFloor has the sign of the divisor', () => {
    expect([modFloor(-10, 360), modFloor(370, 360), modFloor(5, -360)]).toEqual([350, 10, -355]);
  });
});
