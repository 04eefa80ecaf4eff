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

/**
 * Samples one metric of a series over [start, end] into line segments with its minimum and
 * maximum. With a trailing averaging window (dropped when shorter than the median sample interval)
 * each point is the mean of the values of the preceding window. Walks the rows in the window only.
 */
export function makeLinePathsStats(series: TimeSeries, start: number, end: number, metric: string, averageDuration?: number): LinePathsStats {
  return new LinePaths().update(series, start, end, metric, averageDuration);
}

/**
 * The line of one boat in one chart, kept from redraw to redraw. When the series continues the
 * one drawn last (rows appended, old rows dropped), the window only moved forward and the metric
 * and averaging stayed, the points of the new rows are appended and those that left the window
 * dropped, carrying the trailing window's sums over; otherwise the window is walked anew. Either
 * way the result is that of `makeLinePathsStats` (up to rounding of the running sums).
 */
export class LinePaths {
  private series: TimeSeries | undefined;
  private metric = '';
  private average: number | undefined;
  private start = Number.NaN;
  private end = Number.NaN;
  private segments: number[][] = [];
  private min = Number.POSITIVE_INFINITY;
  private max = Number.NEGATIVE_INFINITY;
  /** Time of the last kept point. */
  private lastTime = Number.NEGATIVE_INFINITY;
  /** Time of the last row walked (NaN: none); the next walk goes on after it. */
  private walkedTo = Number.NaN;
  /** With averaging: the sums of the trailing window, and the time of its oldest row (NaN: none yet). */
  private readonly windowSum = new MeanAccumulator();
  private trailTime = Number.NaN;

  /**
   * The line for this redraw. Its segments are this object's own: they change with the next
   * update, in the same list while the line is extended, in a new list when it is walked anew.
   */
  update(series: TimeSeries, start: number, end: number, metric: string, averageDuration?: number): LinePathsStats {
    const median = series.medianInterval;
    const average = averageDuration !== undefined && median !== undefined && averageDuration >= median ? averageDuration : undefined;
    if (!series.hasColumn(metric)) {
      this.series = undefined;
      return { segments: [[]] };
    }
    const previous = this.series;
    const continues =
      previous !== undefined &&
      metric === this.metric &&
      average === this.average &&
      start >= this.start &&
      start <= this.end &&
      end >= this.end &&
      !Number.isNaN(this.walkedTo) &&
      series.continues(previous) &&
      this.keepsRowsWalked(series, previous, average === undefined ? start : start - average);
    let from: number;
    if (continues) {
      from = series.findLastIndexLessThanEqual(this.walkedTo) + 1;
      this.dropBefore(start);
    } else {
      this.reset(metric, average);
      from = series.getCursorAtOrAfterIndexValue(average === undefined ? start : start - average)?.position ?? series.length;
    }
    this.series = series;
    this.start = start;
    this.end = end;
    if (average === undefined) this.walkRaw(series, from, start, end);
    else this.walkAveraged(series, from, start, end, average, meanModeForMetric(metric));
    if (this.segments.length === 0) return { segments: [[]] };
    return { segments: this.segments, min: this.min, max: this.max };
  }

  /** Whether rows dropped from the series' start lie before every row the line still needs: before the window and the sums. */
  private keepsRowsWalked(series: TimeSeries, previous: TimeSeries, windowStart: number): boolean {
    const first = series.firstIndexValue as number;
    if (first === previous.firstIndexValue) return true;
    return first <= windowStart && (Number.isNaN(this.trailTime) || first <= this.trailTime);
  }

  private reset(metric: string, average: number | undefined): void {
    this.metric = metric;
    this.average = average;
    this.segments = [];
    this.min = Number.POSITIVE_INFINITY;
    this.max = Number.NEGATIVE_INFINITY;
    this.lastTime = Number.NEGATIVE_INFINITY;
    this.windowSum.reset(meanModeForMetric(metric));
    this.trailTime = Number.NaN;
    this.walkedTo = Number.NaN;
  }

  private keep(time: number, value: number): void {
    let current = this.segments[this.segments.length - 1];
    if (!current || time - this.lastTime > SEGMENT_GAP_MS) {
      current = [];
      this.segments.push(current);
    }
    current.push(time, value);
    this.lastTime = time;
    if (value < this.min) this.min = value;
    if (value > this.max) this.max = value;
  }

  /** Drops the points before `start`; the extremes are found again when one of them left. */
  private dropBefore(start: number): void {
    const segments = this.segments;
    let extremeLeft = false;
    let emptied = 0;
    for (const segment of segments) {
      let count = 0;
      while (count < segment.length && (segment[count] as number) < start) {
        const value = segment[count + 1] as number;
        if (value === this.min || value === this.max) extremeLeft = true;
        count += 2;
      }
      if (count < segment.length) {
        if (count > 0) segment.splice(0, count);
        break;
      }
      emptied++;
    }
    if (emptied > 0) segments.splice(0, emptied);
    if (!extremeLeft) return;
    this.min = Number.POSITIVE_INFINITY;
    this.max = Number.NEGATIVE_INFINITY;
    for (const segment of segments) {
      for (let i = 1; i < segment.length; i += 2) {
        const value = segment[i] as number;
        if (value < this.min) this.min = value;
        if (value > this.max) this.max = value;
      }
    }
  }

  private walkRaw(series: TimeSeries, from: number, start: number, end: number): void {
    const length = series.length;
    const time = series.indexReader();
    const read = series.columnReader(this.metric);
    for (let position = from; position < length; position++) {
      const t = time(position);
      if (t > end) break;
      this.walkedTo = t;
      if (t < start) continue;
      const value = read(position);
      if (value !== undefined) this.keep(t, value);
    }
  }

  /** Walks on from row `from`, the trailing window's sums and oldest row carried over from the last walk. */
  private walkAveraged(series: TimeSeries, from: number, start: number, end: number, average: number, meanMode: MeanMode): void {
    const length = series.length;
    const time = series.indexReader();
    const read = series.columnReader(this.metric);
    const trailTime = series.indexReader();
    const trailRead = series.columnReader(this.metric);
    const windowSum = this.windowSum;
    let trail = Number.isNaN(this.trailTime) ? from : series.findFirstIndexGreaterThanEqual(this.trailTime);
    let lead = from;
    for (; lead < length; lead++) {
      const t = time(lead);
      if (t > end) break;
      this.walkedTo = t;
      const raw = read(lead);
      if (raw !== undefined) windowSum.add(raw);
      for (; trail < lead && trailTime(trail) < t - average; trail++) {
        const old = trailRead(trail);
        if (old !== undefined) windowSum.remove(old);
      }
      if (t < start || raw === undefined) continue;
      const mean = windowSum.value();
      if (mean === undefined) continue;
      // Bearings reach the chart continuous: keep the circular mean on the turn of the raw value.
      this.keep(t, meanMode === MeanMode.Bearing ? mean + 360 * Math.round((raw - mean) / 360) : mean);
    }
    // The oldest row the sums hold; none walked yet: the next walk starts its window where it starts.
    this.trailTime = trail < lead ? trailTime(trail) : Number.NaN;
  }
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
