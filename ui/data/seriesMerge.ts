import { SeriesBuilder } from './seriesBuilder';
import { TimeSeriesCursor, type TimeSeries } from './seriesReading';
import { TimeSeriesRows } from './seriesRows';

/** Column name to new cell value; an empty map leaves the row as it is. */
export type RowChanges = ReadonlyMap<string, number | undefined> | Readonly<Record<string, number | undefined>>;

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

/** Rows checked one by one before a run end is searched for: interleaved rows end their runs at once. */
const LINEAR_PROBE = 8;

/** The first position at or after `from` whose time is at least `time`. */
function runEnd(series: TimeSeries, from: number, time: number): number {
  const probeEnd = Math.min(series.length, from + LINEAR_PROBE);
  let position = from;
  while (position < probeEnd && series.getIndexValue(position) < time) position++;
  return position < probeEnd || position === series.length ? position : series.findFirstIndexGreaterThanEqual(time, position);
}

/**
 * The merge rule of the store: rows in time order; rows of equal time become one row in which,
 * per column, the earlier series' value wins. Rows before the first row of the other series and
 * long runs are shared, so a merge costs about the rows where the two series interleave.
 */
function mergeTwo(a: TimeSeries, b: TimeSeries): TimeSeries {
  const columns = unionColumns([a, b]);
  if (b.length === 0 && columns === a.columns) return a;
  const builder = new SeriesBuilder(columns);
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const ta = a.getIndexValue(i);
    const tb = b.getIndexValue(j);
    if (ta < tb) {
      const to = runEnd(a, i, tb);
      builder.addRows(a, i, to);
      i = to;
    } else if (tb < ta) {
      const to = runEnd(b, j, ta);
      builder.addRows(b, j, to);
      j = to;
    } else {
      builder.slot(ta);
      builder.copyCells(a, i++);
      builder.copyCells(b, j++);
    }
  }
  builder.addRows(a, i, a.length);
  builder.addRows(b, j, b.length);
  return builder.finish();
}

/** Merges series in time order with the merge rule, earlier series first. Each input must be in ascending time order. */
export function concat(seriesList: readonly TimeSeries[]): TimeSeries {
  if (seriesList.length === 0) throw new Error('Must have at least one time series for concat()');
  return seriesList.reduce(mergeTwo);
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
