import { dampedMetricAtTime, type DampingWindow } from './damping';
import {
  interpolateBetween,
  InterpolationMode,
  resolveInterpolationOptions,
  type InterpolationOptions,
  type ResolvedInterpolationOptions,
  valueForMode,
} from './interpolation';
import { medianOfCounts } from './statistics';

/**
 * Narrows a search by time: a pair of row positions (low, high), or a reference cursor with two
 * time offsets converted to positions with the series' average (or median) row interval.
 */
export type SearchHint =
  | readonly [low: number, high: number]
  | {
      readonly cursor: TimeSeriesCursor;
      readonly offsets: readonly [before: number, after: number];
      readonly useMedianInterval?: boolean;
    };

export interface TimeRange {
  readonly start: number;
  readonly end: number;
}

export interface CursorIteratorOptions {
  readonly firstIndexValue?: number;
  readonly lastIndexValue?: number;
  /** Reach one row beyond each end of the range. */
  readonly includeOutsideRange?: boolean;
  readonly interpolationOptions?: InterpolationOptions;
}

/**
 * A column-oriented, time-indexed table; immutable once built. Everything here is defined on the
 * row times (`getIndexValue`), the column names and the cell lookup that a concrete series gives.
 */
export abstract class TimeSeries {
  abstract readonly length: number;
  abstract readonly columns: readonly string[];
  /** The time of a row (milliseconds since the epoch); NaN outside the series. */
  abstract getIndexValue(position: number): number;
  /** A cell; undefined for an unknown column or a position outside the series. */
  abstract getColumnValue(position: number, column: string): number | undefined;

  private cachedMedianInterval: number | undefined | null = null;

  hasColumn(column: string): boolean {
    return this.columns.includes(column);
  }

  /**
   * Whether this series is `previous` with rows appended after its last row and, possibly, rows
   * dropped from its start: every row of `previous` from this series' first row on is here,
   * unchanged, and nothing was inserted among them. Readers that walked `previous` then need to
   * read only the rows after its end. False whenever that cannot be told cheaply.
   */
  continues(previous: TimeSeries): boolean {
    return previous === this;
  }

  /**
   * Reads one column by row position, as `getColumnValue` does, for walks over many rows. The
   * returned function remembers where it read last; use it for one walk and drop it.
   */
  columnReader(column: string): (position: number) => number | undefined {
    return (position) => this.getColumnValue(position, column);
  }

  /** Reads row times by position, as `getIndexValue` does, for walks over many rows (see `columnReader`). */
  indexReader(): (position: number) => number {
    return (position) => this.getIndexValue(position);
  }

  get firstIndexValue(): number | undefined {
    return this.length > 0 ? this.getIndexValue(0) : undefined;
  }

  get lastIndexValue(): number | undefined {
    return this.length > 0 ? this.getIndexValue(this.length - 1) : undefined;
  }

  /** The median of the differences between successive row times; computed once per series. */
  get medianInterval(): number | undefined {
    if (this.cachedMedianInterval === null) this.cachedMedianInterval = this.length < 2 ? undefined : medianOfCounts(this.intervalCounts());
    return this.cachedMedianInterval;
  }

  /** Count of each difference between successive row times. */
  protected intervalCounts(): ReadonlyMap<number, number> {
    const counts = new Map<number, number>();
    let previous = this.getIndexValue(0);
    for (let position = 1; position < this.length; position++) {
      const time = this.getIndexValue(position);
      counts.set(time - previous, (counts.get(time - previous) ?? 0) + 1);
      previous = time;
    }
    return counts;
  }

  /** (last − first row time) / row count; serves the search hints. */
  get averageInterval(): number | undefined {
    if (this.length === 0) return undefined;
    return ((this.lastIndexValue as number) - (this.firstIndexValue as number)) / this.length;
  }

  private hintBounds(hint: SearchHint | undefined): [number, number] {
    if (hint === undefined) return [0, this.length];
    if (Array.isArray(hint)) return [hint[0] as number, hint[1] as number];
    const { cursor, offsets, useMedianInterval } = hint as Exclude<SearchHint, readonly [number, number]>;
    const interval = useMedianInterval ? this.medianInterval : this.averageInterval;
    if (!interval) return [0, this.length];
    const p = cursor.position;
    return [Math.max(Math.floor(p + offsets[0] / interval), 0), Math.min(Math.ceil(p + offsets[1] / interval), this.length)];
  }

  /**
   * Binary search for the last row whose time is at most `time`; −1 when there is none. A hint
   * narrows the search only where its bounds are verified, so it never changes the result.
   */
  findLastIndexLessThanEqual(time: number, hint?: SearchHint): number {
    const length = this.length;
    let [low, high] = this.hintBounds(hint);
    if (!(low > 0 && low < length && this.getIndexValue(low) <= time)) low = 0;
    if (!(high > low && high < length && this.getIndexValue(high) > time)) high = length;
    // Invariant: the answer lies in [low − 1, high − 1].
    let lo = low;
    let hi = high - 1;
    let found = low - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >>> 1;
      if (this.getIndexValue(mid) <= time) {
        found = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    return found;
  }

  /** The first position at or after `from` whose time is at least `time`; `length` when none. */
  findFirstIndexGreaterThanEqual(time: number, from = 0): number {
    let lo = Math.max(from, 0);
    let hi = this.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.getIndexValue(mid) < time) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  getCursorAtIndexPosition(position: number): TimeSeriesCursor | undefined {
    if (!Number.isInteger(position) || position < 0 || position >= this.length) return undefined;
    return new TimeSeriesCursor(this, position);
  }

  /** The last row whose time is at most `time`. */
  getCursorAtOrBeforeIndexValue(time: number, hint?: SearchHint): TimeSeriesCursor | undefined {
    return this.getCursorAtIndexPosition(this.findLastIndexLessThanEqual(time, hint));
  }

  /** The first row whose time is at least `time`. */
  getCursorAtOrAfterIndexValue(time: number, hint?: SearchHint): TimeSeriesCursor | undefined {
    let position = Math.max(this.findLastIndexLessThanEqual(time, hint), 0);
    while (position < this.length && this.getIndexValue(position) < time) position++;
    return this.getCursorAtIndexPosition(position);
  }

  private hasAll(position: number, requiredColumns: readonly string[]): boolean {
    for (const column of requiredColumns) if (this.getColumnValue(position, column) === undefined) return false;
    return true;
  }

  /** Walking back from the row at or before `time`, the first row with every required column; not earlier than time − limit. */
  getCursorAtLastIndexPositionWithDataBefore(
    time: number,
    requiredColumns: readonly string[],
    limit?: number,
  ): TimeSeriesCursor | undefined {
    if (!requiredColumns.every((column) => this.hasColumn(column))) return undefined;
    const earliest = limit === undefined ? -Infinity : time - limit;
    for (let position = this.findLastIndexLessThanEqual(time); position >= 0; position--) {
      if (this.getIndexValue(position) < earliest) return undefined;
      if (this.hasAll(position, requiredColumns)) return new TimeSeriesCursor(this, position);
    }
    return undefined;
  }

  /** Walking forward from the row at or after `time`, the first row with every required column; not later than time + limit. */
  getCursorAtFirstIndexPositionWithDataAfter(
    time: number,
    requiredColumns: readonly string[],
    limit?: number,
  ): TimeSeriesCursor | undefined {
    if (!requiredColumns.every((column) => this.hasColumn(column))) return undefined;
    const latest = limit === undefined ? Infinity : time + limit;
    const start = this.getCursorAtOrAfterIndexValue(time);
    if (!start) return undefined;
    for (let position = start.position; position < this.length; position++) {
      if (this.getIndexValue(position) > latest) return undefined;
      if (this.hasAll(position, requiredColumns)) return new TimeSeriesCursor(this, position);
    }
    return undefined;
  }

  /** A cursor at an arbitrary time, padded or interpolated per the options. */
  getCursor(time: number, interpolationOptions?: InterpolationOptions, hint?: SearchHint): TimeSeriesCursor | undefined {
    const options = resolveInterpolationOptions(interpolationOptions);
    const { limit } = options;
    if (this.length === 0 || Number.isNaN(time) || (limit !== undefined && !(limit >= 0))) return undefined;
    if (options.interpolationMode === InterpolationMode.Pad) {
      const base = this.findLastIndexLessThanEqual(time, hint);
      if (base < 0) return undefined;
      if (limit !== undefined && time - this.getIndexValue(base) >= limit) return undefined;
      if (!options.allowExtrapolation) return new TimeSeriesCursor(this, base);
      return new TimeSeriesCursorInterpolated(this, time, base, { ...options, allowExtrapolation: false });
    }
    const first = this.getIndexValue(0);
    const last = this.getIndexValue(this.length - 1);
    if (options.allowExtrapolation && limit !== undefined) {
      if (time < first && first - time <= limit) return new TimeSeriesCursor(this, 0);
      if (time > last && time - last <= limit) return new TimeSeriesCursor(this, this.length - 1);
    }
    if (time > last) return undefined;
    const base = this.findLastIndexLessThanEqual(time, hint);
    if (base < 0) return undefined;
    return new TimeSeriesCursorInterpolated(this, time, base, { ...options, allowExtrapolation: false });
  }

  /** The cells of one column in row order (absent cells included), over all rows or the rows within a range. */
  getColumnValues(column: string, timeRange?: TimeRange, hint?: SearchHint): (number | undefined)[] {
    if (!this.hasColumn(column)) return [];
    let from = 0;
    let to = this.length - 1;
    if (timeRange) {
      const start = this.getCursorAtOrAfterIndexValue(timeRange.start, hint);
      const end = this.getCursorAtOrBeforeIndexValue(timeRange.end, hint);
      if (!start || !end) return [];
      from = start.position;
      to = end.position;
    }
    const values: (number | undefined)[] = [];
    for (let position = from; position <= to; position++) values.push(this.getColumnValue(position, column));
    return values;
  }

  *[Symbol.iterator](): IterableIterator<TimeSeriesCursor> {
    for (let position = 0; position < this.length; position++) yield new TimeSeriesCursor(this, position);
  }

  /** Cursors over a time range; see `CursorIteratorOptions`. */
  *cursorIterator(options: CursorIteratorOptions = {}): IterableIterator<TimeSeriesCursor> {
    const { firstIndexValue, lastIndexValue, includeOutsideRange, interpolationOptions } = options;
    let start: TimeSeriesCursor | undefined;
    if (firstIndexValue === undefined) start = this.getCursorAtIndexPosition(0);
    else if (interpolationOptions) start = this.getCursor(firstIndexValue, interpolationOptions);
    else {
      if (includeOutsideRange) start = this.getCursorAtOrBeforeIndexValue(firstIndexValue);
      start ??= this.getCursorAtOrAfterIndexValue(firstIndexValue);
    }
    let end: TimeSeriesCursor | undefined;
    if (lastIndexValue === undefined) end = this.getCursorAtIndexPosition(this.length - 1);
    else if (interpolationOptions) end = this.getCursor(lastIndexValue, interpolationOptions);
    else {
      if (includeOutsideRange) end = this.getCursorAtOrAfterIndexValue(lastIndexValue);
      end ??= this.getCursorAtOrBeforeIndexValue(lastIndexValue);
    }
    if (!start || !end) return;
    const endPosition = end.position;
    const endTime = end.getIndexValue();
    let lastYielded: number | undefined;
    for (
      let cursor: TimeSeriesCursor | undefined = start;
      cursor && (cursor.position < endPosition || (cursor.position === endPosition && cursor.getIndexValue() < endTime));
      cursor = cursor.getNextCursor()
    ) {
      yield cursor;
      lastYielded = cursor.getIndexValue();
    }
    if (lastYielded !== endTime) yield end;
  }

  /** Rows from `start` up to but not including `end`; the series itself when that is all of it. */
  slice(start = 0, end: number = this.length): TimeSeries {
    const from = Math.min(Math.max(Math.trunc(start), 0), this.length);
    const to = Math.max(Math.min(Math.trunc(end), this.length), from);
    return from === 0 && to === this.length ? this : new SlicedSeries(this, from, to);
  }
}

/** Rows [from, to) of another series, read through it. */
class SlicedSeries extends TimeSeries {
  readonly length: number;

  constructor(
    private readonly source: TimeSeries,
    private readonly from: number,
    to: number,
  ) {
    super();
    this.length = to - from;
  }

  get columns(): readonly string[] {
    return this.source.columns;
  }

  getIndexValue(position: number): number {
    return position >= 0 && position < this.length ? this.source.getIndexValue(this.from + position) : Number.NaN;
  }

  getColumnValue(position: number, column: string): number | undefined {
    return position >= 0 && position < this.length ? this.source.getColumnValue(this.from + position, column) : undefined;
  }

  override slice(start = 0, end: number = this.length): TimeSeries {
    const from = Math.min(Math.max(Math.trunc(start), 0), this.length);
    const to = Math.max(Math.min(Math.trunc(end), this.length), from);
    return from === 0 && to === this.length ? this : new SlicedSeries(this.source, this.from + from, this.from + to);
  }
}

/** A cursor naming one row of one series. Cursors are immutable values and cheap to make. */
export class TimeSeriesCursor {
  constructor(
    readonly series: TimeSeries,
    /** The row position (for an interpolated cursor, its base row). */
    readonly position: number,
  ) {}

  get isInterpolated(): boolean {
    return false;
  }

  getIndexValue(): number {
    return this.series.getIndexValue(this.position);
  }

  /** The cell, or with a damping window the damped value. */
  getColumnValue(column: string, damping?: DampingWindow): number | undefined {
    if (damping) return dampedMetricAtTime(this, column, damping);
    return this.series.getColumnValue(this.position, column);
  }

  getPreviousCursor(): TimeSeriesCursor | undefined {
    return this.series.getCursorAtIndexPosition(this.position - 1);
  }

  getNextCursor(): TimeSeriesCursor | undefined {
    return this.series.getCursorAtIndexPosition(this.position + 1);
  }

  getCursorWithoutInterpolation(): TimeSeriesCursor {
    return this;
  }
}

/** A cursor at an arbitrary time at or after its base row (the last row at or before that time). */
export class TimeSeriesCursorInterpolated extends TimeSeriesCursor {
  readonly interpolationOptions: ResolvedInterpolationOptions;

  constructor(
    series: TimeSeries,
    readonly searchValue: number,
    basePosition: number,
    interpolationOptions: InterpolationOptions,
  ) {
    super(series, basePosition);
    this.interpolationOptions = resolveInterpolationOptions(interpolationOptions);
    const baseTime = series.getIndexValue(basePosition);
    if (!(searchValue >= baseTime)) {
      throw new Error(`Expected searchValue (${searchValue}) to be at or after cursor index value (${baseTime})`);
    }
    const { limit } = this.interpolationOptions;
    if (limit !== undefined && !(limit >= 0)) throw new Error('Expected limit to be >= zero');
  }

  override get isInterpolated(): boolean {
    return true;
  }

  override getIndexValue(): number {
    return this.searchValue;
  }

  override getColumnValue(column: string, damping?: DampingWindow): number | undefined {
    if (damping) return dampedMetricAtTime(this, column, damping);
    const series = this.series;
    if (!series.hasColumn(column)) return undefined;
    const base = this.position;
    const t = this.searchValue;
    const baseTime = series.getIndexValue(base);
    const { interpolationMode, limit } = this.interpolationOptions;
    if (baseTime === t) {
      const value = series.getColumnValue(base, column);
      if (value !== undefined) return valueForMode(interpolationMode, column, value);
    }
    const read = series.columnReader(column);
    if (interpolationMode === InterpolationMode.Pad) {
      for (let position = base; position >= 0; position--) {
        if (limit !== undefined && series.getIndexValue(position) + limit < t) return undefined;
        const value = read(position);
        if (value !== undefined) return value;
      }
      return undefined;
    }
    let before = base;
    let valueBefore: number | undefined;
    for (; before >= 0; before--) {
      valueBefore = read(before);
      if (valueBefore !== undefined) break;
      if (limit !== undefined && series.getIndexValue(before) < t - limit) return undefined;
    }
    if (valueBefore === undefined) return undefined;
    let after = base + 1;
    let valueAfter: number | undefined;
    for (; after < series.length; after++) {
      valueAfter = read(after);
      if (valueAfter !== undefined) break;
      if (limit !== undefined && series.getIndexValue(after) > t + limit) return undefined;
    }
    if (valueAfter === undefined) return undefined;
    const timeBefore = series.getIndexValue(before);
    const timeAfter = series.getIndexValue(after);
    if (limit !== undefined && timeAfter - timeBefore > limit) return undefined;
    if (!(t >= timeBefore && t <= timeAfter)) {
      throw new Error(`Expected searchValue (${t}) to be within (${timeBefore}, ${timeAfter})`);
    }
    return interpolateBetween(interpolationMode, column, t, timeBefore, valueBefore, timeAfter, valueAfter);
  }

  /** The row before the base row when the base row lies exactly at the search time, else the base row. */
  override getPreviousCursor(): TimeSeriesCursor | undefined {
    if (this.series.getIndexValue(this.position) === this.searchValue) return this.series.getCursorAtIndexPosition(this.position - 1);
    return new TimeSeriesCursor(this.series, this.position);
  }

  override getNextCursor(): TimeSeriesCursor | undefined {
    return this.series.getCursorAtIndexPosition(this.position + 1);
  }

  override getCursorWithoutInterpolation(): TimeSeriesCursor {
    return new TimeSeriesCursor(this.series, this.position);
  }
}
