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

/** `series` is undefined when no record has keys, or when `overlaps` (a record is not later than the last row). */
export interface AppendRecordsResult {
  readonly series: TimeSeriesRows | undefined;
  readonly overlaps: boolean;
}

/**
 * Which keys of a batch's records become cells, decided once per key. Records of one source
 * usually list the same keys in the same order, so the decision and the cell target are kept per
 * key position: a record costs a comparison per key, and no arrays of its own.
 */
class BatchKeys {
  /** Columns the batch adds to the series, in order of first appearance. */
  readonly newColumns = new Set<string>();
  private readonly refused = new Set<string>();
  private readonly keys: string[] = [];
  private readonly kept: boolean[] = [];
  private readonly adjusted: boolean[] = [];
  private readonly targets: (OpenColumn | undefined)[] = [];
  private targetChunk: Chunk | undefined;

  constructor(
    private readonly base: TimeSeries | undefined,
    private readonly admit: ((column: string) => boolean) | undefined,
    private readonly adjuster: ValueAdjuster | undefined,
  ) {}

  private keep(key: string): boolean {
    if (this.newColumns.has(key) || this.base?.hasColumn(key)) return true;
    if (this.refused.has(key)) return false;
    if (!this.admit || this.admit(key)) {
      this.newColumns.add(key);
      return true;
    }
    this.refused.add(key);
    return false;
  }

  /** The key at position `i` of a record; returns whether its values are kept. */
  private see(i: number, key: string): boolean {
    if (this.keys[i] !== key) {
      this.keys[i] = key;
      this.kept[i] = this.keep(key);
      this.adjusted[i] = this.adjuster?.columns.has(key) ?? false;
      this.targets[i] = undefined;
    }
    return this.kept[i] as boolean;
  }

  /** Decides on the record's keys; whether any is kept (a record without one makes no row). */
  admitRecord(source: Readonly<Record<string, unknown>>): boolean {
    let i = 0;
    let kept = false;
    for (const key in source) if (this.see(i++, key)) kept = true;
    return kept;
  }

  /** Writes the record's kept values into `row` of `chunk`; a cell already written keeps its value. */
  writeRecord(source: Readonly<Record<string, unknown>>, chunk: Chunk, row: number): void {
    if (chunk !== this.targetChunk) {
      this.targets.fill(undefined);
      this.targetChunk = chunk;
    }
    const adjuster = this.adjuster;
    let i = 0;
    for (const key in source) {
      const at = i++;
      if (!this.see(at, key)) continue;
      let value = cellValue(source[key]);
      if (value === undefined) continue;
      const target = (this.targets[at] ??= chunk.column(key));
      if (this.adjusted[at]) {
        // A value that the row keeps from an earlier record must not move the adjuster on.
        if (target.has(row)) continue;
        value = (adjuster as ValueAdjuster).adjust(key, value);
      }
      target.set(row, value);
    }
  }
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
  const keys = new BatchKeys(base, options.admitColumn, options.adjuster);
  // The records that make rows, by index, and the row time of each record.
  const order = new Int32Array(records.length);
  const times = new Float64Array(records.length);
  let rowCount = 0;
  let sorted = true;
  for (let r = 0; r < records.length; r++) {
    const record = records[r];
    const source = record?.records;
    if (typeof source !== 'object' || source === null || !keys.admitRecord(source)) continue;
    const time = rowTimeOfRecord(record as TimestampRecords, options.now);
    if (rowCount > 0 && (times[order[rowCount - 1] as number] as number) > time) sorted = false;
    times[r] = time;
    order[rowCount++] = r;
  }
  if (rowCount === 0) return { series: undefined, overlaps: false };
  const rows = order.subarray(0, rowCount);
  // Equal times keep list order, so the earlier record wins.
  if (!sorted) rows.sort((a, b) => (times[a] as number) - (times[b] as number) || a - b);
  const firstTime = times[rows[0] as number] as number;
  const builder = base ? appendingBuilder(base, keys.newColumns, firstTime) : new SeriesBuilder([...keys.newColumns]);
  if (!builder) return { series: undefined, overlaps: true };
  let chunk: Chunk | undefined;
  let row = -1;
  let rowTime = Number.NaN;
  for (const r of rows) {
    const time = times[r] as number;
    // Records of equal time share a row, whose cells keep the first value written: the earlier record wins.
    if (chunk === undefined || rowTime !== time) {
      [chunk, row] = builder.slot(time);
      rowTime = time;
    }
    keys.writeRecord((records[r] as TimestampRecords).records, chunk, row);
  }
  return { series: builder.finish(), overlaps: false };
}

/** A builder holding all rows of `base`, or undefined when the first record row is not later than its last row. */
function appendingBuilder(base: TimeSeries, newColumns: ReadonlySet<string>, firstTime: number): SeriesBuilder | undefined {
  if (base.length > 0 && !(firstTime > (base.lastIndexValue as number))) return undefined;
  // Every new column is one the series does not have.
  const builder = new SeriesBuilder(newColumns.size === 0 ? base.columns : [...base.columns, ...newColumns]);
  builder.addRows(base, 0, base.length);
  return builder;
}
