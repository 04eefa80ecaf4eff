import { BEARING_METRICS } from './metrics';
import { applyFrom, type TimeSeries, type ValueAdjuster } from './timeSeries';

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
 * The value moved by as many whole periods as bring it within half a period of `previous`; a
 * difference of exactly half a period is left alone. (One period alone would fall behind once a
 * boat has turned a full circle.)
 */
export function unwrapValue(value: number, previous: number, period: number): number {
  const difference = value - previous;
  const excess = Math.abs(difference) - period / 2;
  return excess > 0 ? value - Math.sign(difference) * period * Math.ceil(excess / period) : value;
}

/** Continues an unwrap of the given columns as values arrive in time order, seeded lazily per column. */
export function continuousValueAdjuster(
  columns: ReadonlySet<string>,
  period: number,
  seedFor: (column: string) => number | undefined,
): ValueAdjuster {
  const last = new Map<string, number | undefined>();
  return {
    columns,
    adjust(column, value) {
      const previous = last.has(column) ? last.get(column) : seedFor(column);
      const adjusted = previous === undefined ? value : unwrapValue(value, previous, period);
      last.set(column, adjusted);
      return adjusted;
    },
  };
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
  return applyFrom(series, from, (cursor) => {
    let changes: Map<string, number> | undefined;
    for (const column of treated) {
      const value = cursor.getColumnValue(column);
      if (value === undefined) continue;
      const previous = last.get(column);
      let adjusted = value;
      if (previous !== undefined) adjusted = unwrapValue(value, previous, period);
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
