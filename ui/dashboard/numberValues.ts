import { InterpolationMode } from '../data/interpolation';
import { meanModeForMetric } from '../data/statistics';
import type { TimeSeries } from '../data/timeSeries';
import { MeanAccumulator } from './meanAccumulator';
import type { TestRange } from './testRanges';

const accumulator = new MeanAccumulator();

/**
 * A boat's current value of a metric at `now`: missing when its latest sample is as old as the
 * display window; otherwise the mean over the averaging window, or the latest value within the
 * display window without one.
 */
export function currentMetricValue(
  series: TimeSeries | undefined,
  metric: string,
  now: number,
  visibleDuration: number,
  averageDuration: number | undefined,
): number | undefined {
  if (!series) return undefined;
  const cursor = series.getCursor(now, { interpolationMode: InterpolationMode.Pad, limit: visibleDuration, allowExtrapolation: true });
  if (!cursor) return undefined;
  if (averageDuration === undefined) return cursor.getColumnValue(metric);
  return cursor.getColumnValue(metric, { before: averageDuration, meanMode: meanModeForMetric(metric) });
}

/** The mean, in the metric's mean mode, of a boat's values at its samples from `start` to `end` inclusive. */
export function rangeAverage(series: TimeSeries | undefined, metric: string, start: number, end: number): number | undefined {
  if (!series) return undefined;
  accumulator.reset(meanModeForMetric(metric));
  const length = series.length;
  for (let position = series.getCursorAtOrAfterIndexValue(start)?.position ?? length; position < length; position++) {
    if (series.getIndexValue(position) > end) break;
    const value = series.getColumnValue(position, metric);
    if (value !== undefined) accumulator.add(value);
  }
  return accumulator.value();
}

/** Test ranges that have an end, the most recently started first. */
export function endedTestsNewestFirst(ranges: readonly TestRange[]): Array<TestRange & { readonly end: number }> {
  const ended = ranges.filter((range): range is TestRange & { end: number } => range.end !== undefined);
  return ended.reverse();
}
