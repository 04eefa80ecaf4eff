import { Chunk, CHUNK_ROWS, type ChunkView, type ColumnReader, type OpenColumn } from './chunk';
import { dampedMetricAtTime, type DampingWindow } from './damping';
import {
  interpolateBetween,
  InterpolationMode,
  resolveInterpolationOptions,
  type InterpolationOptions,
  type ResolvedInterpolationOptions,
  valueForMode,
} from './interpolation';
import { median } from './statistics';

/** The one shape in which every source hands data to the store. */
export interface TimestampRecords {
  /** When the instrument system or navigation software stamped the data. */
  readonly sourceTimestamp?: number;
  /** When the maker's online service received the data. */
  readonly gatewayTimestamp?: number;
  /** When this application received the data. */
  readonly receivedTimestamp: number;
  /** Column name to value; an absent value still creates the column. */
  readonly records: Readonly<Record<string, number | null | undefined>>;
}

function isTime(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** The first of source, gateway and received time that is present, else the wall clock. */
export function rowTimeOfRecord(record: TimestampRecords, now: () => number = Date.now): number {
  if (isTime(record.sourceTimestamp)) return record.sourceTimestamp;
  if (isTime(record.gatewayTimestamp)) return record.gatewayTimestamp;
  if (isTime(record.receivedTimestamp)) return record.receivedTimestamp;
  return now();
}

/** A cell value as stored: finite numbers only; NaN, infinities and anything else count as absent. */
function cellValue(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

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

/** Column name to new cell value; an empty map leaves the row as it is. */
export type RowChanges = ReadonlyMap<string, number | undefined> | Readonly<Record<string, number | undefined>>;

/** Rows of a run shorter than this are copied instead of shared, which keeps chunks from fragmenting. */
const MIN_SHARED_RUN = 64;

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

  /** The median of the differences between successive row times; computed once. */
  get medianInterval(): number | undefined {
    if (this.cachedMedianInterval === null) {
      if (this.length < 2) this.cachedMedianInterval = undefined;
      else {
        const diffs = new Float64Array(this.length - 1);
        let previous = this.getIndexValue(0);
        for (let i = 1; i < this.length; i++) {
          const time = this.getIndexValue(i);
          diffs[i - 1] = time - previous;
          previous = time;
        }
        this.cachedMedianInterval = median(diffs);
      }
    }
    return this.cachedMedianInterval;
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

  /** Merges this series with further ones; see `concat`. */
  concat(...others: readonly TimeSeries[]): TimeSeries {
    return concat([this, ...others]);
  }

  /** Rows from `start` up to but not including `end`; the series itself when that is all of it. */
  slice(start = 0, end: number = this.length): TimeSeries {
    const from = Math.min(Math.max(Math.trunc(start), 0), this.length);
    const to = Math.max(Math.min(Math.trunc(end), this.length), from);
    if (from === 0 && to === this.length) return this;
    const builder = new SeriesBuilder(this.columns);
    builder.addRows(this, from, to);
    return builder.finish();
  }

  /** A new series with the cells that `change` returns for each row replaced; unknown columns are ignored. */
  apply(change: (cursor: TimeSeriesCursor) => RowChanges): TimeSeries {
    return applyFrom(this, 0, change);
  }
}

/** Changes rows from `from` on; rows before it are passed through untouched. Returns the series itself when nothing changes. */
export function applyFrom(series: TimeSeries, from: number, change: (cursor: TimeSeriesCursor) => RowChanges): TimeSeries {
  let builder: SeriesBuilder | undefined;
  let runStart = 0;
  for (let position = Math.max(from, 0); position < series.length; position++) {
    const changes = change(new TimeSeriesCursor(series, position));
    if (changes instanceof Map && changes.size === 0) continue;
    const entries = (changes instanceof Map ? [...changes] : Object.entries(changes)).filter(([column]) => series.hasColumn(column));
    if (entries.length === 0) continue;
    builder ??= new SeriesBuilder(series.columns);
    builder.addRows(series, runStart, position);
    builder.addRow(series, position, new Map(entries));
    runStart = position + 1;
  }
  if (!builder) return series;
  builder.addRows(series, runStart, series.length);
  return builder.finish();
}

const columnPositionsByList = new WeakMap<readonly string[], ReadonlyMap<string, number>>();

/** The store's series: rows in chunks shared between a series and its successors (see chunk.ts). */
export class TimeSeriesRows extends TimeSeries {
  readonly columns: readonly string[];
  readonly length: number;
  private readonly views: readonly ChunkView[];
  /** Position of each view's first row; one more entry holds the length. */
  private readonly viewStarts: Int32Array;
  private readonly columnPositions: ReadonlyMap<string, number>;
  private lastView = 0;
  private materializedIndex: Float64Array | undefined;

  /**
   * A series from row times (ascending) and one array of cells per row in column order. `views`
   * is for the store's own builders, which pass ready chunk views instead of rows.
   */
  constructor(
    index: ArrayLike<number>,
    columns: readonly string[],
    values: ArrayLike<ArrayLike<number | null | undefined>>,
    views?: readonly ChunkView[],
  ) {
    super();
    // Series that share a column list share its position map.
    this.columns = Object.isFrozen(columns) ? columns : Object.freeze([...columns]);
    let positions = columnPositionsByList.get(this.columns);
    if (!positions) {
      positions = new Map(this.columns.map((column, position) => [column, position]));
      columnPositionsByList.set(this.columns, positions);
    }
    this.columnPositions = positions;
    if (views) {
      this.views = views;
    } else {
      if (index.length !== values.length) throw new Error('Index and values length must be equal');
      if (values.length > 0 && (values[0] as ArrayLike<unknown>).length !== columns.length) {
        throw new Error('Columns and first row length must be equal');
      }
      const builder = new SeriesBuilder(this.columns);
      for (let i = 0; i < index.length; i++) {
        const time = index[i] as number;
        if (Number.isNaN(time)) throw new Error('Index values must be numbers');
        const [chunk, row] = builder.slot(time);
        const cells = values[i] as ArrayLike<number | null | undefined>;
        for (let c = 0; c < this.columns.length; c++) {
          const value = cellValue(cells[c]);
          if (value !== undefined) chunk.set(row, this.columns[c] as string, value);
        }
      }
      this.views = builder.takeViews();
    }
    this.viewStarts = new Int32Array(this.views.length + 1);
    let total = 0;
    this.views.forEach((view, i) => {
      this.viewStarts[i] = total;
      total += view.end - view.start;
    });
    this.viewStarts[this.views.length] = total;
    this.length = total;
  }

  /** @internal Chunk views of rows [from, to), for builders that share rows. */
  viewsBetween(from: number, to: number): ChunkView[] {
    const result: ChunkView[] = [];
    if (from >= to) return result;
    for (let v = this.locate(from); v < this.views.length; v++) {
      const view = this.views[v] as ChunkView;
      const viewStart = this.viewStarts[v] as number;
      if (viewStart >= to) break;
      const start = view.start + Math.max(from - viewStart, 0);
      const end = view.start + Math.min(to - viewStart, view.end - view.start);
      result.push({ chunk: view.chunk, start, end });
    }
    return result;
  }

  private locate(position: number): number {
    const starts = this.viewStarts;
    let v = this.lastView;
    if (v < this.views.length && (starts[v] as number) <= position && position < (starts[v + 1] as number)) return v;
    let lo = 0;
    let hi = this.views.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >>> 1;
      if ((starts[mid] as number) <= position) lo = mid;
      else hi = mid - 1;
    }
    v = lo;
    this.lastView = v;
    return v;
  }

  getIndexValue(position: number): number {
    if (!(position >= 0 && position < this.length)) return Number.NaN;
    const v = this.locate(position);
    const view = this.views[v] as ChunkView;
    return view.chunk.time(view.start + position - (this.viewStarts[v] as number));
  }

  getColumnValue(position: number, column: string): number | undefined {
    if (!(position >= 0 && position < this.length) || !this.columnPositions.has(column)) return undefined;
    const v = this.locate(position);
    const view = this.views[v] as ChunkView;
    return view.chunk.get(view.start + position - (this.viewStarts[v] as number), column);
  }

  override hasColumn(column: string): boolean {
    return this.columnPositions.has(column);
  }

  override indexReader(): (position: number) => number {
    let low = 0;
    let high = 0;
    let offset = 0;
    let chunk: Chunk | undefined;
    return (position) => {
      if (!(position >= low && position < high)) {
        if (!(position >= 0 && position < this.length)) return Number.NaN;
        const v = this.locate(position);
        const view = this.views[v] as ChunkView;
        low = this.viewStarts[v] as number;
        high = this.viewStarts[v + 1] as number;
        offset = view.start - low;
        chunk = view.chunk;
      }
      return (chunk as Chunk).time(position + offset);
    };
  }

  override columnReader(column: string): (position: number) => number | undefined {
    if (!this.columnPositions.has(column)) return () => undefined;
    let low = 0;
    let high = 0;
    let offset = 0;
    let reader: ColumnReader | undefined;
    return (position) => {
      if (!(position >= low && position < high)) {
        if (!(position >= 0 && position < this.length)) return undefined;
        const v = this.locate(position);
        const view = this.views[v] as ChunkView;
        low = this.viewStarts[v] as number;
        high = this.viewStarts[v + 1] as number;
        offset = view.start - low;
        reader = view.chunk.reader(column);
      }
      return reader?.get(position + offset);
    };
  }

  /** Position of a column in `columns`, or undefined. */
  columnPosition(column: string): number | undefined {
    return this.columnPositions.get(column);
  }

  /** The row times as one array (built on first use). */
  get index(): Float64Array {
    if (!this.materializedIndex) {
      const index = new Float64Array(this.length);
      let i = 0;
      for (const view of this.views) for (let row = view.start; row < view.end; row++) index[i++] = view.chunk.time(row);
      this.materializedIndex = index;
    }
    return this.materializedIndex;
  }

  /** The cells of one row in column order. */
  getRow(position: number): (number | undefined)[] {
    return this.columns.map((column) => this.getColumnValue(position, column));
  }

  override slice(start = 0, end: number = this.length): TimeSeries {
    const from = Math.min(Math.max(Math.trunc(start), 0), this.length);
    const to = Math.max(Math.min(Math.trunc(end), this.length), from);
    if (from === 0 && to === this.length) return this;
    return new TimeSeriesRows([], this.columns, [], this.viewsBetween(from, to));
  }

  /** Bytes held by the chunks this series sees (shared chunks counted once). */
  byteSize(): number {
    const chunks = new Set(this.views.map((view) => view.chunk));
    let bytes = 0;
    for (const chunk of chunks) bytes += chunk.byteSize();
    return bytes;
  }

  /** Number of chunk views; a measure of fragmentation. */
  get viewCount(): number {
    return this.views.length;
  }
}

/**
 * Builds the rows of a new series: runs of existing rows are shared where possible, other rows
 * are written into chunks, appending in place to a chunk whose end the builder holds.
 */
export class SeriesBuilder {
  private readonly views: ChunkView[] = [];
  private readonly columnSet: ReadonlySet<string>;

  constructor(private readonly columns: readonly string[]) {
    this.columnSet = new Set(columns);
  }

  /** The view whose chunk takes the next row; a new chunk when the last view cannot grow. */
  private tail(): ChunkView {
    const last = this.views[this.views.length - 1];
    if (last && last.end === last.chunk.length && !last.chunk.isFull) return last;
    if (last?.chunk.isFull) last.chunk.pack();
    const view: ChunkView = { chunk: new Chunk(), start: 0, end: 0 };
    // A short trailing view that cannot grow is copied into the new chunk, so that merges
    // out of time order do not leave a trail of small chunks.
    const pullBack = last !== undefined && last.end - last.start < CHUNK_ROWS / 2;
    if (pullBack) this.views.pop();
    this.views.push(view);
    if (pullBack) this.copyRange(last.chunk, last.start, last.end, undefined);
    return view;
  }

  /** A new row at `time`; returns the chunk and row where its cells go (write them before the next row). */
  slot(time: number): [Chunk, number] {
    const tail = this.tail();
    const row = tail.chunk.pushRow(time);
    tail.end = row + 1;
    return [tail.chunk, row];
  }

  /** Copies rows [from, to) of a chunk, column by column. */
  private copyRange(source: Chunk, from: number, to: number, series: TimeSeries | undefined): void {
    const names = [...source.columnNames()].filter((name) => this.columnSet.has(name) && (!series || series.hasColumn(name)));
    const readers = names.map((name) => source.reader(name) as ColumnReader);
    for (let at = from; at < to; ) {
      const tail = this.tail();
      const chunk = tail.chunk;
      const first = chunk.length;
      const count = Math.min(to - at, CHUNK_ROWS - first);
      for (let i = 0; i < count; i++) chunk.pushRow(source.time(at + i));
      tail.end = chunk.length;
      for (let c = 0; c < names.length; c++) {
        const reader = readers[c] as ColumnReader;
        let column: OpenColumn | undefined;
        for (let i = 0; i < count; i++) {
          const value = reader.get(at + i);
          if (value !== undefined) (column ??= chunk.column(names[c] as string)).set(first + i, value);
        }
      }
      at += count;
    }
  }

  /** Adds rows [from, to) of a series: shared when the run is long enough, else copied. */
  addRows(series: TimeSeries, from: number, to: number): void {
    if (from >= to) return;
    if (series instanceof TimeSeriesRows) {
      const views = series.viewsBetween(from, to);
      if (to - from >= MIN_SHARED_RUN) this.views.push(...views);
      else for (const view of views) this.copyRange(view.chunk, view.start, view.end, series);
      return;
    }
    const columns = series.columns.filter((column) => this.columnSet.has(column));
    for (let position = from; position < to; position++) {
      const [chunk, row] = this.slot(series.getIndexValue(position));
      for (const column of columns) {
        const value = series.getColumnValue(position, column);
        if (value !== undefined) chunk.set(row, column, value);
      }
    }
  }

  /** Adds one row of a series with some cells replaced. */
  addRow(series: TimeSeries, position: number, replaced: ReadonlyMap<string, number | undefined>): void {
    const [chunk, row] = this.slot(series.getIndexValue(position));
    for (const column of series.columns) {
      if (!this.columnSet.has(column)) continue;
      const value = replaced.has(column) ? cellValue(replaced.get(column)) : series.getColumnValue(position, column);
      if (value !== undefined) chunk.set(row, column, value);
    }
  }

  /** Adds one row at `time` whose cells are, per column, the first value present among the given rows. */
  addMergedRow(time: number, rows: readonly (readonly [TimeSeries, number])[]): void {
    const [chunk, row] = this.slot(time);
    for (const column of this.columns) {
      for (const [series, position] of rows) {
        const value = series.getColumnValue(position, column);
        if (value !== undefined) {
          chunk.set(row, column, value);
          break;
        }
      }
    }
  }

  /** @internal Hands over the views built so far, packing the chunks that are full. */
  takeViews(): ChunkView[] {
    for (const view of this.views) if (view.chunk.isFull) view.chunk.pack();
    return this.views.splice(0);
  }

  finish(): TimeSeriesRows {
    return new TimeSeriesRows([], this.columns, [], this.takeViews());
  }
}

/** The union of the column lists in first-appearance order; the first list itself when it holds all. */
function unionColumns(seriesList: readonly TimeSeries[]): readonly string[] {
  const first = (seriesList[0] as TimeSeries).columns;
  const known = seriesList[0] instanceof TimeSeriesRows ? seriesList[0] : new Set(first);
  const has = (column: string) => (known instanceof Set ? known.has(column) : known.hasColumn(column));
  if (seriesList.every((series) => series.columns.every(has))) return first;
  const columns = new Set<string>();
  for (const series of seriesList) for (const column of series.columns) columns.add(column);
  return [...columns];
}

/**
 * Merges series in time order: rows with equal times become one row in which, per column, the
 * earliest series with a value wins. Runs of rows that interleave with no other series are
 * shared rather than copied. Each input must be in ascending time order.
 */
export function concat(seriesList: readonly TimeSeries[]): TimeSeries {
  if (seriesList.length === 0) throw new Error('Must have at least one time series for concat()');
  if (seriesList.length === 1) return seriesList[0] as TimeSeries;
  const builder = new SeriesBuilder(unionColumns(seriesList));
  const positions = seriesList.map(() => 0);
  const group: number[] = [];
  for (;;) {
    let time = Infinity;
    group.length = 0;
    seriesList.forEach((series, i) => {
      const position = positions[i] as number;
      if (position >= series.length) return;
      const t = series.getIndexValue(position);
      if (t < time || group.length === 0) {
        time = t;
        group.length = 0;
        group.push(i);
      } else if (t === time) group.push(i);
    });
    if (group.length === 0) break;
    if (group.length === 1) {
      const i = group[0] as number;
      const series = seriesList[i] as TimeSeries;
      let next = Infinity;
      seriesList.forEach((other, j) => {
        const position = positions[j] as number;
        if (j !== i && position < other.length) next = Math.min(next, other.getIndexValue(position));
      });
      const from = positions[i] as number;
      const to = next === Infinity ? series.length : Math.max(series.findFirstIndexGreaterThanEqual(next, from), from + 1);
      builder.addRows(series, from, to);
      positions[i] = to;
    } else {
      builder.addMergedRow(
        time,
        group.map((i) => [seriesList[i] as TimeSeries, positions[i] as number] as const),
      );
      for (const i of group) positions[i] = (positions[i] as number) + 1;
    }
  }
  return builder.finish();
}

/** A one-row series at the record's row time with the record's keys as columns; undefined without keys. */
export function makeTimeSeriesFromTimestampRecords(record: TimestampRecords, now?: () => number): TimeSeriesRows | undefined {
  return makeTimeSeriesFromTimestampsRecords([record], now);
}

/**
 * The records with at least one key, merged into one series: rows in time order, records with
 * equal times joined with the earlier record winning per column. Undefined when no record has keys.
 */
export function makeTimeSeriesFromTimestampsRecords(
  records: readonly TimestampRecords[],
  now?: () => number,
): TimeSeriesRows | undefined {
  return appendTimestampRecords(undefined, records, { now }).series;
}

/** Adjusts the values of some columns as rows are written in time order (used for continuous bearings). */
export interface ValueAdjuster {
  readonly columns: ReadonlySet<string>;
  adjust(column: string, value: number): number;
}

export interface AppendRecordsOptions {
  readonly now?: () => number;
  readonly adjuster?: ValueAdjuster;
  /** Asked once per batch for each column that neither the series nor the batch has yet; a refused column's values are dropped. */
  readonly admitColumn?: (column: string) => boolean;
}

/** `series` is undefined when no record has keys, or when `overlaps` (a record is not later than the last row). */
export interface AppendRecordsResult {
  readonly series: TimeSeriesRows | undefined;
  readonly overlaps: boolean;
}

interface RecordRow {
  readonly time: number;
  readonly keys: readonly string[];
  readonly values: readonly unknown[];
}

/**
 * Appends records after the last row of a series in one pass, sharing the series' rows and
 * writing the new ones straight into its last chunk. When a record is not later than the last
 * row, nothing is built and `overlaps` is set: the caller merges instead. Without a series this
 * builds the records' own series.
 */
export function appendTimestampRecords(
  base: TimeSeries | undefined,
  records: readonly TimestampRecords[],
  options: AppendRecordsOptions = {},
): AppendRecordsResult {
  const newColumns = new Set<string>();
  const refused = new Set<string>();
  const admit = options.admitColumn;
  const rows: RecordRow[] = [];
  let sorted = true;
  let previousKeys: string[] = [];
  let previousKept: string[] = [];
  let previousMask: boolean[] | undefined;
  for (const record of records) {
    const source = record?.records;
    if (typeof source !== 'object' || source === null) continue;
    const keys: string[] = [];
    let values: unknown[] = [];
    for (const key in source) {
      keys.push(key);
      values.push(source[key]);
    }
    // Records of one source usually repeat their keys: share the list and skip the union.
    if (!sameKeys(keys, previousKeys)) {
      previousKeys = keys;
      previousMask = undefined;
      for (const key of keys) {
        if (newColumns.has(key) || base?.hasColumn(key)) continue;
        if (!refused.has(key) && (!admit || admit(key))) newColumns.add(key);
        else refused.add(key);
      }
      if (keys.some((key) => refused.has(key))) previousMask = keys.map((key) => !refused.has(key));
      previousKept = previousMask ? keys.filter((_, i) => (previousMask as boolean[])[i]) : keys;
    }
    if (previousMask) values = values.filter((_, i) => (previousMask as boolean[])[i]);
    if (previousKept.length === 0) continue;
    const time = rowTimeOfRecord(record, options.now);
    if (rows.length > 0 && (rows[rows.length - 1] as RecordRow).time > time) sorted = false;
    rows.push({ time, keys: previousKept, values });
  }
  if (rows.length === 0) return { series: undefined, overlaps: false };
  // A stable sort keeps equal times in list order, so the earlier record wins.
  if (!sorted) rows.sort((a, b) => a.time - b.time);
  const builder = base ? appendingBuilder(base, newColumns, rows) : new SeriesBuilder([...newColumns]);
  if (!builder) return { series: undefined, overlaps: true };
  writeRecordRows(builder, rows, options.adjuster);
  return { series: builder.finish(), overlaps: false };
}

/** A builder holding all rows of `base`, or undefined when the first record row is not later than its last row. */
function appendingBuilder(base: TimeSeries, newColumns: ReadonlySet<string>, rows: readonly RecordRow[]): SeriesBuilder | undefined {
  if (base.length > 0 && !((rows[0] as RecordRow).time > (base.lastIndexValue as number))) return undefined;
  const added = [...newColumns].filter((column) => !base.hasColumn(column));
  const builder = new SeriesBuilder(added.length === 0 ? base.columns : [...base.columns, ...added]);
  builder.addRows(base, 0, base.length);
  return builder;
}

function writeRecordRows(builder: SeriesBuilder, rows: readonly RecordRow[], adjuster: ValueAdjuster | undefined): void {
  let chunk: Chunk | undefined;
  let row = -1;
  let rowTime = Number.NaN;
  let filled: Set<string> | undefined;
  let targets: OpenColumn[] = [];
  let adjusted: boolean[] = [];
  let targetKeys: readonly string[] | undefined;
  let targetChunk: Chunk | undefined;
  for (const { time, keys, values } of rows) {
    if (chunk === undefined || rowTime !== time) {
      [chunk, row] = builder.slot(time);
      rowTime = time;
      filled = undefined;
    } else filled ??= new Set(filledColumns(chunk, row));
    if (keys !== targetKeys || chunk !== targetChunk) {
      const current: Chunk = chunk;
      targets = keys.map((key) => current.column(key));
      if (keys !== targetKeys) adjusted = keys.map((key) => adjuster?.columns.has(key) ?? false);
      targetKeys = keys;
      targetChunk = chunk;
    }
    for (let i = 0; i < keys.length; i++) {
      let value = cellValue(values[i]);
      if (value === undefined) continue;
      if (filled) {
        const key = keys[i] as string;
        if (filled.has(key)) continue;
        filled.add(key);
      }
      if (adjusted[i]) value = (adjuster as ValueAdjuster).adjust(keys[i] as string, value);
      (targets[i] as OpenColumn).set(row, value);
    }
  }
}

function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function filledColumns(chunk: Chunk, row: number): string[] {
  const filled: string[] = [];
  for (const column of chunk.columnNames()) if (chunk.get(row, column) !== undefined) filled.push(column);
  return filled;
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
