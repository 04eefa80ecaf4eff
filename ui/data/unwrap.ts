import { BEARING_METRICS } from './metrics';
import { applyFrom, type TimeSeries } from './timeSeries';

/** Per column, the last present value before `position` (the seed for continuing an unwrap there). */
export function lastValuesBefore(series: TimeSeries, columns: readonly string[], position: number): Map<string, number> {
  const seeds = new Map<string, number>();
  for (const column of columns) {
    if (!series.hasColumn(column)) continue;
    for (let p = Math.min(position, series.length) - 1; p >= 0; p--) {
      const value = series.getColumnValue(p, column);
      if (value !== undefined) {
        seeds.set(column, value);
        break;
      }
    }
  }
  return seeds;
}

/**
 * Makes the listed columns continuous: walking the rows in order, a value more than half a period
 * away from the last value of its column is moved by whole periods to within half a period of it. Absent cells are
 * skipped. Starting at `from` with `seeds` (the last values before it) gives the same result as
 * a walk over the whole series when the rows before `from` are already continuous.
 */
export function unwrapTimeSeries(
  series: TimeSeries,
  columns: Iterable<string>,
  period: number,
  from = 0,
  seeds: ReadonlyMap<string, number> = new Map(),
): TimeSeries {
  const treated = [...columns].filter((column) => series.hasColumn(column));
  if (treated.length === 0) return series;
  const last = new Map(seeds);
  const half = period / 2;
  return applyFrom(series, from, (cursor) => {
    let changes: Map<string, number> | undefined;
    for (const column of treated) {
      const value = cursor.getColumnValue(column);
      if (value === undefined) continue;
      const previous = last.get(column);
      let adjusted = value;
      if (previous !== undefined) {
        // As many whole periods as bring the value within half a period of the last one; a
        // difference of exactly half a period is left alone. One period alone would fall behind
        // once a boat has turned a full circle.
        const difference = value - previous;
        if (Math.abs(difference) > half) adjusted = value - Math.sign(difference) * period * Math.ceil((Math.abs(difference) - half) / period);
      }
      last.set(column, adjusted);
      if (adjusted !== value) (changes ??= new Map()).set(column, adjusted);
    }
    return changes ?? EMPTY_CHANGES;
  });
}

const EMPTY_CHANGES: ReadonlyMap<string, number> = new Map();

/** The bearing columns made continuous with a period of 360. */
export function normalizeTimeSeriesBearingAngles(series: TimeSeries, from = 0, seeds?: ReadonlyMap<string, number>): TimeSeries {
  return unwrapTimeSeries(series, BEARING_METRICS, 360, from, seeds);
}
