import { formatAngleRelative, formatBearing } from './format';
import { MeanMode, meanModeForMetric } from './statistics';
import type { TimeSeries, TimeSeriesCursor } from './timeSeries';

/** A time window around a cursor over which a value is averaged. */
export interface DampingWindow {
  /** Milliseconds before the cursor's time. */
  readonly before: number;
  /** Milliseconds after the cursor's time; none means the window ends at the cursor. */
  readonly after?: number;
  /** Default per metric (circular for angles). */
  readonly meanMode?: MeanMode;
}

const DEG = Math.PI / 180;

/**
 * Sums over the rows [low, high] of one column. A chart asks for damped values cursor after
 * cursor in time order, so the window of the last question is kept per series, column and
 * window, and the next one is reached by adding the rows that enter and removing those that leave.
 */
interface WindowSums {
  low: number;
  high: number;
  /** The window's time bounds (to is −∞ without `after`). */
  from: number;
  to: number;
  count: number;
  sum: number;
  sin: number;
  cos: number;
  /** Rows added and removed since the sums were made afresh. */
  updates: number;
}

/** After this many rows added and removed a window is summed afresh, which bounds rounding drift. */
const MAX_UPDATES = 8192;

const windowsBySeries = new WeakMap<TimeSeries, Map<string, WindowSums>>();

/**
 * The mean of the column's present values from t − before to t (+ after), t being the cursor's
 * time; the walk starts at the cursor's row (the base row of an interpolated cursor). This is
 * `mean` of those values (circular for angles), computed from running sums.
 */
export function dampedMetricAtTime(cursor: TimeSeriesCursor, column: string, damping: DampingWindow): number | undefined {
  const series = cursor.series;
  if (!series.hasColumn(column)) return undefined;
  const meanMode = damping.meanMode ?? meanModeForMetric(column);
  const circular = meanMode !== MeanMode.Linear;
  const read = series.columnReader(column);
  const time = cursor.getIndexValue();
  const start = cursor.getCursorWithoutInterpolation().position;
  if (!(start >= 0 && start < series.length)) return undefined;

  // The window's rows: back from the start row while at or after t − before, forward while at or before t + after.
  const from = time - damping.before;
  const to = damping.after === undefined ? undefined : time + damping.after;

  let windows = windowsBySeries.get(series);
  if (!windows) windowsBySeries.set(series, (windows = new Map()));
  const key = `${column}\u0000${damping.before}\u0000${damping.after ?? ''}\u0000${circular ? 1 : 0}`;
  let sums = windows.get(key);

  const add = (position: number, sign: 1 | -1): void => {
    const value = read(position);
    if (value === undefined || !sums) return;
    sums.count += sign;
    if (circular) {
      sums.sin += sign * Math.sin(value * DEG);
      sums.cos += sign * Math.cos(value * DEG);
    } else sums.sum += sign * value;
  };

  // Row times ascend, so both ends are found by binary search, from the last window on when it lies behind.
  const low = Math.min(series.findFirstIndexGreaterThanEqual(from, sums && sums.from <= from ? sums.low : 0), start + 1);
  const high =
    to === undefined ? start : Math.max(series.findLastIndexLessThanEqual(to, sums && sums.to <= to ? [sums.high, series.length] : undefined), start);

  const slides =
    sums !== undefined && low >= sums.low && high >= sums.high && low <= sums.high + 1 && sums.updates + (high - sums.high) + (low - sums.low) <= MAX_UPDATES;
  if (!slides || !sums) {
    sums = { low, high: low - 1, from, to: Number.NEGATIVE_INFINITY, count: 0, sum: 0, sin: 0, cos: 0, updates: 0 };
    windows.set(key, sums);
  }
  sums.updates += high - sums.high + (low - sums.low);
  for (let position = sums.high + 1; position <= high; position++) add(position, 1);
  for (let position = sums.low; position < low; position++) add(position, -1);
  sums.low = low;
  sums.high = high;
  sums.from = from;
  sums.to = to ?? Number.NEGATIVE_INFINITY;

  if (sums.count === 0) return undefined;
  if (!circular) return sums.sum / sums.count;
  const angle = Math.atan2(sums.sin, sums.cos) / DEG;
  return meanMode === MeanMode.Bearing ? formatBearing(angle) : formatAngleRelative(angle);
}
