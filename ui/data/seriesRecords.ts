import type { Chunk, OpenColumn } from './chunk';
import { cellValue, SeriesBuilder } from './seriesBuilder';
import type { TimeSeries } from './seriesReading';
import type { TimeSeriesRows } from './seriesRows';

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

/**
 * `series` is undefined when no record has keys, or when `overlaps` (a record is not later than
 * the last row); then `batch` is the records' own series, for the caller to merge.
 */
export interface AppendRecordsResult {
  readonly series: TimeSeriesRows | undefined;
  readonly overlaps: boolean;
  readonly batch?: TimeSeriesRows;
}

/** Batches whose cells exceed this are read into buffers of their own, not kept for the next batch. */
const KEPT_CELLS = 1 << 16;
/** Column names remembered between batches (for the cache by key position) before starting afresh. */
const KEPT_NAMES = 4096;

function grown<T extends Float64Array | Int32Array>(array: T, needed: number): T {
  if (needed <= array.length) return array;
  const next = new (array.constructor as new (length: number) => T)(Math.max(needed, array.length * 2));
  next.set(array);
  return next;
}

/**
 * A batch of records read once, in one walk over each record's keys: per row its time and its
 * cells as (column, value) pairs in the record's key order, in flat buffers that the next batch
 * reuses. Records of one source usually list the same keys in the same order, so the column of
 * each key is remembered by its position in the record.
 */
class RecordBatch {
  /** Every column name seen, by number; a batch decides per number whether it keeps the column. */
  private readonly names: string[] = [];
  private readonly numbers = new Map<string, number>();
  /** Per name number, for this batch: 0 not seen, 1 kept, 2 refused. */
  private decisions = new Uint8Array(64);
  /** Kept columns the base series does not have, in order of first appearance. */
  newColumns: number[] = [];
  /** Kept columns in order of first appearance. */
  keptColumns: number[] = [];
  private readonly keyAt: string[] = [];
  private readonly numberAt: number[] = [];
  times = new Float64Array(64);
  /** Row r's cells are cells [rowStarts[r], rowStarts[r + 1]). */
  private rowStarts = new Int32Array(65);
  private cellColumns = new Int32Array(1024);
  private cellValues = new Float64Array(1024);
  rowCount = 0;
  sorted = true;
  /** Row numbers in time order (equal times in list order), once `order()` ran. */
  private rows: Int32Array = new Int32Array(0);

  /** Reads the records; `admit` decides on a column that `base` lacks, once per batch. */
  read(records: readonly TimestampRecords[], base: TimeSeries | undefined, options: AppendRecordsOptions): void {
    this.decisions.fill(0);
    this.newColumns = [];
    this.keptColumns = [];
    this.rowCount = 0;
    this.sorted = true;
    let cells = 0;
    this.times = grown(this.times, records.length);
    this.rowStarts = grown(this.rowStarts, records.length + 1);
    for (const record of records) {
      const source = record?.records;
      if (typeof source !== 'object' || source === null) continue;
      const first = cells;
      let position = 0;
      for (const key in source) {
        const number = this.numberOf(position++, key);
        if (!this.keeps(number, base, options.admitColumn)) continue;
        if (cells === this.cellColumns.length) {
          this.cellColumns = grown(this.cellColumns, cells + 1);
          this.cellValues = grown(this.cellValues, cells + 1);
        }
        this.cellColumns[cells] = number;
        this.cellValues[cells++] = cellValue(source[key]) ?? Number.NaN;
      }
      // A record without a kept key makes no row.
      if (cells === first) continue;
      const time = rowTimeOfRecord(record as TimestampRecords, options.now);
      const row = this.rowCount++;
      if (row > 0 && (this.times[row - 1] as number) > time) this.sorted = false;
      this.times[row] = time;
      this.rowStarts[row] = first;
      this.rowStarts[row + 1] = cells;
    }
  }

  private numberOf(position: number, key: string): number {
    if (this.keyAt[position] === key) return this.numberAt[position] as number;
    let number = this.numbers.get(key);
    if (number === undefined) {
      number = this.names.length;
      this.names.push(key);
      this.numbers.set(key, number);
      if (number >= this.decisions.length) {
        const decisions = new Uint8Array(this.decisions.length * 2);
        decisions.set(this.decisions);
        this.decisions = decisions;
      }
    }
    this.keyAt[position] = key;
    this.numberAt[position] = number;
    return number;
  }

  private keeps(number: number, base: TimeSeries | undefined, admit: ((column: string) => boolean) | undefined): boolean {
    const decision = this.decisions[number];
    if (decision !== 0) return decision === 1;
    const name = this.names[number] as string;
    let kept = true;
    if (!base?.hasColumn(name)) {
      kept = !admit || admit(name);
      if (kept) this.newColumns.push(number);
    }
    if (kept) this.keptColumns.push(number);
    this.decisions[number] = kept ? 1 : 2;
    return kept;
  }

  columnNames(numbers: readonly number[]): string[] {
    return numbers.map((number) => this.names[number] as string);
  }

  /** Sorts the rows by time (a stable order: the earlier record wins on equal times); returns the first time. */
  order(): number {
    if (this.rows.length < this.rowCount) this.rows = new Int32Array(Math.max(this.rowCount, this.rows.length * 2));
    const rows = this.rows.subarray(0, this.rowCount);
    for (let r = 0; r < rows.length; r++) rows[r] = r;
    const times = this.times;
    if (!this.sorted) rows.sort((a, b) => (times[a] as number) - (times[b] as number) || a - b);
    return times[rows[0] as number] as number;
  }

  /** Writes the rows, in time order, as new rows of the builder; records of equal time share a row. */
  write(builder: SeriesBuilder, adjuster: ValueAdjuster | undefined): void {
    const targets: (OpenColumn | undefined)[] = [];
    const adjusted = adjuster ? this.names.map((name) => adjuster.columns.has(name)) : undefined;
    let targetChunk: Chunk | undefined;
    let chunk: Chunk | undefined;
    let row = -1;
    let rowTime = Number.NaN;
    for (let i = 0; i < this.rowCount; i++) {
      const r = this.rows[i] as number;
      const time = this.times[r] as number;
      // The row's cells keep the first value written to them: the earlier record wins.
      if (chunk === undefined || rowTime !== time) {
        [chunk, row] = builder.slot(time);
        rowTime = time;
      }
      if (chunk !== targetChunk) {
        targets.length = 0;
        targetChunk = chunk;
      }
      const end = this.rowStarts[r + 1] as number;
      for (let c = this.rowStarts[r] as number; c < end; c++) {
        let value = this.cellValues[c] as number;
        if (value !== value) continue;
        const number = this.cellColumns[c] as number;
        const target = (targets[number] ??= chunk.column(this.names[number] as string));
        if (adjusted?.[number]) {
          // A value that the row keeps from an earlier record must not move the adjuster on.
          if (target.has(row)) continue;
          value = (adjuster as ValueAdjuster).adjust(this.names[number] as string, value);
        }
        target.set(row, value);
      }
    }
  }

  /** Whether the buffers are small enough to keep for the next batch. */
  get reusable(): boolean {
    return this.cellColumns.length <= KEPT_CELLS && this.names.length <= KEPT_NAMES;
  }
}

/** The batch buffers kept for the next batch (none while one is in use). */
let spareBatch: RecordBatch | undefined;

/**
 * Appends records after the last row of a series, sharing the series' rows and writing the new
 * ones straight into its last chunk. When a record is not later than the last row, the series is
 * not extended and `overlaps` is set, with the records' own series in `batch` for the caller to
 * merge. Without a series this builds the records' own series.
 */
export function appendTimestampRecords(
  base: TimeSeries | undefined,
  records: readonly TimestampRecords[],
  options: AppendRecordsOptions = {},
): AppendRecordsResult {
  const batch = spareBatch ?? new RecordBatch();
  spareBatch = undefined;
  try {
    batch.read(records, base, options);
    if (batch.rowCount === 0) return { series: undefined, overlaps: false };
    const firstTime = batch.order();
    if (base && base.length > 0 && !(firstTime > (base.lastIndexValue as number))) {
      const own = new SeriesBuilder(batch.columnNames(batch.keptColumns));
      batch.write(own, undefined);
      return { series: undefined, overlaps: true, batch: own.finish() };
    }
    // Every new column is one the series does not have.
    const added = batch.columnNames(base ? batch.newColumns : batch.keptColumns);
    const builder = new SeriesBuilder(base && added.length === 0 ? base.columns : [...(base?.columns ?? []), ...added]);
    if (base) builder.addRows(base, 0, base.length);
    batch.write(builder, options.adjuster);
    return { series: builder.finish(), overlaps: false };
  } finally {
    if (batch.reusable) spareBatch = batch;
  }
}

/** Positions checked one by one before a time is searched for (records mostly follow the rows). */
const LINEAR_PROBE = 8;

/**
 * The records whose merge into `series` could change it, in their order; `records` itself when
 * every one could. A record adds nothing when the series has a row at its row time, every key of
 * it is a column of the series and every value it carries already has a cell in that row: the
 * row's cells win on equal times. History resent after a reconnect is mostly such records, and
 * dropping them before the merge leaves the series as it is instead of rebuilding it.
 */
export function recordsNotHeld(
  series: TimeSeries,
  records: readonly TimestampRecords[],
  now: () => number = Date.now,
): readonly TimestampRecords[] {
  if (series.length === 0 || records.length === 0) return records;
  const firstTime = series.firstIndexValue as number;
  const lastTime = series.lastIndexValue as number;
  const timeAt = series.indexReader();
  const readers = new Map<string, (position: number) => number | undefined>();
  let position = 0;

  const held = (record: TimestampRecords): boolean => {
    const source = record?.records;
    if (typeof source !== 'object' || source === null) return false;
    const time = rowTimeOfRecord(record, now);
    if (!(time >= firstTime && time <= lastTime)) return false;
    if (!(timeAt(position) <= time)) position = 0;
    const probeEnd = Math.min(series.length, position + LINEAR_PROBE);
    while (position < probeEnd && timeAt(position) < time) position++;
    if (position === probeEnd && position < series.length) position = series.findFirstIndexGreaterThanEqual(time, position);
    if (timeAt(position) !== time) return false;
    for (const key in source) {
      if (!series.hasColumn(key)) return false;
      if (cellValue(source[key]) === undefined) continue;
      let reader = readers.get(key);
      if (!reader) readers.set(key, (reader = series.columnReader(key)));
      if (reader(position) === undefined) return false;
    }
    return true;
  };

  let kept: TimestampRecords[] | undefined;
  for (let i = 0; i < records.length; i++) {
    const record = records[i] as TimestampRecords;
    if (held(record)) kept ??= records.slice(0, i);
    else kept?.push(record);
  }
  return kept ?? records;
}
