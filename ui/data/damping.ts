import { mean, meanModeForMetric, type MeanMode } from './statistics';
import type { TimeSeriesCursor } from './timeSeries';

/** A time window around a cursor over which a value is averaged. */
export interface DampingWindow {
  /** Milliseconds before the cursor's time. */
  readonly before: number;
  /** Milliseconds after the cursor's time; none means the window ends at the cursor. */
  readonly after?: number;
  /** Default per metric (circular for angles). */
  readonly meanMode?: MeanMode;
}

/**
 * The mean of the column's present values from t − before to t (+ after), t being the cursor's
 * time; the walk starts at the cursor's row (the base row of an interpolated cursor).
 */
export function dampedMetricAtTime(cursor: TimeSeriesCursor, column: string, damping: DampingWindow): number | undefined {
  const series = cursor.series;
  if (!series.hasColumn(column)) return undefined;
  const time = cursor.getIndexValue();
  const start = cursor.getCursorWithoutInterpolation().position;
  const values: number[] = [];
  const from = time - damping.before;
  for (let position = start; position >= 0 && series.getIndexValue(position) >= from; position--) {
    const value = series.getColumnValue(position, column);
    if (value !== undefined) values.push(value);
  }
  if (damping.after !== undefined) {
    const to = time + damping.after;
    for (let position = start + 1; position < series.length && series.getIndexValue(position) <= to; position++) {
      const value = series.getColumnValue(position, column);
      if (value !== undefined) values.push(value);
    }
  }
  return mean(values, damping.meanMode ?? meanModeForMetric(column));
}
