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
  let targets: OpenColumn[] = [];
  let adjusted: boolean[] = [];
  let targetKeys: readonly string[] | undefined;
  let targetChunk: Chunk | undefined;
  for (const { time, keys, values } of rows) {
    // Records of equal time share a row, whose cells keep the first value written: the earlier record wins.
    if (chunk === undefined || rowTime !== time) {
      [chunk, row] = builder.slot(time);
      rowTime = time;
    }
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
      const target = targets[i] as OpenColumn;
      if (adjusted[i]) {
        // A value that the row keeps from an earlier record must not move the adjuster on.
        if (target.has(row)) continue;
        value = (adjuster as ValueAdjuster).adjust(keys[i] as string, value);
      }
      target.set(row, value);
    }
  }
}

function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
