import { MeanMode, meanModeForMetric } from '../data/statistics';
import type { TimeSeries } from '../data/timeSeries';
import { MeanAccumulator } from './meanAccumulator';

/** A previous kept point more than this much older starts a new segment. */
export const SEGMENT_GAP_MS = 10_000;

/** Line segments of one boat: each segment is a flat list time0, value0, time1, value1, … */
export interface LinePathsStats {
  readonly segments: number[][];
  readonly min?: number;
  readonly max?: number;
}

const windowSum = new MeanAccumulator();

/**
 * Samples one metric of a series over [start, end] into line segments with its minimum and
 * maximum. With a trailing averaging window (dropped when shorter than the median sample interval)
 * each point is the mean of the values of the preceding window. Walks the rows in the window only.
 */
export function makeLinePathsStats(series: TimeSeries, start: number, end: number, metric: string, averageDuration?: number): LinePathsStats {
  const median = series.medianInterval;
  const average = averageDuration !== undefined && median !== undefined && averageDuration >= median ? averageDuration : undefined;
  if (!series.hasColumn(metric)) return { segments: [[]] };

  const meanMode = meanModeForMetric(metric);
  const segments: number[][] = [];
  let current: number[] | undefined;
  let lastTime = Number.NEGATIVE_INFINITY;
  let min = Number.POSITIVE_INFINITY;
  let max = Number.NEGATIVE_INFINITY;

  const keep = (time: number, value: number) => {
    if (!current || time - lastTime > SEGMENT_GAP_MS) {
      current = [];
      segments.push(current);
    }
    current.push(time, value);
    lastTime = time;
    if (value < min) min = value;
    if (value > max) max = value;
  };

  const length = series.length;
  if (average === undefined) {
    const first = series.getCursorAtOrAfterIndexValue(start)?.position ?? length;
    for (let position = first; position < length; position++) {
      const time = series.getIndexValue(position);
      if (time > end) break;
      const value = series.getColumnValue(position, metric);
      if (value !== undefined) keep(time, value);
    }
  } else {
    windowSum.reset(meanMode);
    const first = series.getCursorAtOrAfterIndexValue(start - average)?.position ?? length;
    let trail = first;
    for (let lead = first; lead < length; lead++) {
      const time = series.getIndexValue(lead);
      if (time > end) break;
      const raw = series.getColumnValue(lead, metric);
      if (raw !== undefined) windowSum.add(raw);
      for (; trail < lead && series.getIndexValue(trail) < time - average; trail++) {
        const old = series.getColumnValue(trail, metric);
        if (old !== undefined) windowSum.remove(old);
      }
      if (time < start || raw === undefined) continue;
      const mean = windowSum.value();
      if (mean === undefined) continue;
      // Bearings reach the chart continuous: keep the circular mean on the turn of the raw value.
      keep(time, meanMode === MeanMode.Bearing ? mean + 360 * Math.round((raw - mean) / 360) : mean);
    }
  }
  if (segments.length === 0) return { segments: [[]] };
  return { segments, min, max };
}

/** The value axis spans at least this many units of the metric's last shown digit. */
const MIN_SPAN_UNITS = 10;

/** One unit of the last digit shown with `fractionDigits` decimals. */
function lastDigitUnit(fractionDigits: number): number {
  return 10 ** -fractionDigits;
}

/**
 * Value domain with head-room: 5 % of the span below the minimum, 17 % above the maximum. A span
 * narrower than ten units of the last shown digit (a steady signal, or one wobbling by rounding
 * noise) is widened to that around its middle, so the axis never resolves less than the labels show.
 */
export function valueDomain(stats: readonly LinePathsStats[], fractionDigits: number): [number, number] | undefined {
  let min = Number.POSITIVE_INFINITY;
  let max = Number.NEGATIVE_INFINITY;
  for (const s of stats) {
    if (s.min !== undefined && s.min < min) min = s.min;
    if (s.max !== undefined && s.max > max) max = s.max;
  }
  if (min === Number.POSITIVE_INFINITY || max === Number.NEGATIVE_INFINITY) return undefined;
  const span = max - min;
  const minSpan = MIN_SPAN_UNITS * lastDigitUnit(fractionDigits);
  if (span < minSpan) {
    const middle = (min + max) / 2;
    return [middle - minSpan / 2, middle + minSpan / 2];
  }
  return [min - 0.05 * span, max + 0.17 * span];
}

/** At most `wanted` ticks, and no more than keep one unit of the last shown digit between them (labels stay distinct). */
export function valueTickCount(domain: readonly [number, number], fractionDigits: number, wanted: number): number {
  const fit = Math.floor((domain[1] - domain[0]) / lastDigitUnit(fractionDigits));
  return Math.max(1, Math.min(wanted, fit));
}

/** Label of a time-axis tick: "now" at the end, else whole seconds before the end, negative, with "s". */
export function timeTickLabel(tick: number, end: number): string {
  if (tick >= end) return 'now';
  return `${-Math.round((end - tick) / 1000)}s`;
}

/** The sentence shown when no boat has a single point. */
export function noDataText(metricKeys: readonly string[]): string {
  return `No ${metricKeys.join('/')} data available within the selected time`;
}
