/**
 * The time-series store's public face. Its parts, one job each:
 * - seriesReading.ts: `TimeSeries`, how any series is searched and read, and its cursors;
 * - seriesRows.ts: `TimeSeriesRows`, the store's series over shared chunks (chunk.ts);
 * - seriesBuilder.ts: writing rows into chunks, sharing runs and packing what is left behind;
 * - seriesMerge.ts: the merge rule (`concat`) and row changes (`applyFrom`);
 * - seriesRecords.ts: records from the sources turned into rows.
 */
export {
  TimeSeries,
  TimeSeriesCursor,
  TimeSeriesCursorInterpolated,
  type CursorIteratorOptions,
  type SearchHint,
  type TimeRange,
} from './seriesReading';
export { TimeSeriesRows } from './seriesRows';
export { applyFrom, concat, type RowChanges } from './seriesMerge';
export {
  appendTimestampRecords,
  makeTimeSeriesFromTimestampRecords,
  makeTimeSeriesFromTimestampsRecords,
  recordsNotHeld,
  rowTimeOfRecord,
  type AppendRecordsOptions,
  type AppendRecordsResult,
  type TimestampRecords,
  type ValueAdjuster,
} from './seriesRecords';
