// CSV export of a time range of the dashboard (a test, or the visible window): a summary with the
// range and its gain/loss, then one row per time step with every boat's columns.

import { InterpolationMode } from '../data/interpolation';
import { METRICS } from '../data/metrics';
import { TIME_METRICS, unitForMetric } from '../data/metricUnits';
import type { TimeSeries } from '../data/timeSeries';
import { calculateDistanceGainLoss, calculateTestGainLosses, type TestGainLoss } from './gainLoss';
import type { LiveBoatEntry, LiveDataViewProps, TestRange } from './types';

/** A closed time range, epoch milliseconds. */
export interface CsvRange {
  readonly start: number;
  readonly end: number;
}

export type CsvRangeKind = 'Test' | 'Window';

export interface CsvExport {
  readonly kind: CsvRangeKind;
  readonly boats: readonly LiveBoatEntry[];
  readonly range: CsvRange;
  /** The range's gain/loss as the gain/loss view computes it; absent with fewer than two boats. */
  readonly gainLoss?: TestGainLoss;
  /** Milliseconds between rows; by default from the data (`exportTimeStep`). */
  readonly stepMs?: number;
}

/** Rows are at least this far apart. */
export const MIN_STEP_MS = 100;
/** A long range gets a wider step rather than more rows than this. */
export const MAX_ROWS = 36_000;
/** A boat's value is left empty where its samples are further than this from the row's time. */
export const GAP_LIMIT_MS = 5_000;

const CATALOGUE_ORDER: ReadonlyMap<string, number> = new Map(METRICS.map((metric, index) => [metric, index]));
const LINE_END = '\r\n';

/**
 * The step between rows: the shortest median sample interval among the boats (so the fastest
 * source keeps its resolution), at least `MIN_STEP_MS` and wide enough for `MAX_ROWS`; 1 s without data.
 */
export function exportTimeStep(boats: readonly LiveBoatEntry[], range: CsvRange): number {
  const intervals = boats.map((entry) => entry.timeSeries?.medianInterval).filter((interval): interval is number => interval !== undefined && interval > 0);
  const fastest = intervals.length > 0 ? Math.min(...intervals) : 1000;
  return Math.ceil(Math.max(fastest, MIN_STEP_MS, (range.end - range.start) / MAX_ROWS));
}

/** A text cell: quoted where needed, and kept from being read as a formula by spreadsheets. */
export function csvText(text: string): string {
  const safe = /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
  return /[",\r\n]/.test(safe) ? `"${safe.replaceAll('"', '""')}"` : safe;
}

/** A number cell: at most seven fraction digits; empty when missing. */
export function csvNumber(value: number | undefined): string {
  if (value === undefined || !Number.isFinite(value)) return '';
  return String(Math.round(value * 1e7) / 1e7);
}

function isoTime(time: number): string {
  return new Date(time).toISOString();
}

/** Each boat's name, or its key when it has none; a name shared by several boats gets the key added. */
function boatLabels(boats: readonly LiveBoatEntry[]): string[] {
  const names = boats.map(({ boat }) => boat.name || boat.key);
  return names.map((name, index) => (names.indexOf(name) !== names.lastIndexOf(name) ? `${name} (${boats[index]?.boat.key})` : name));
}

/** The boat's columns with at least one value in the range: catalogue metrics in catalogue order, then the others as the series has them. */
function exportedColumns(series: TimeSeries | undefined, range: CsvRange): string[] {
  if (!series) return [];
  const present = series.columns.filter((column) => series.getColumnValues(column, range).some((value) => value !== undefined));
  const known = present.filter((column) => CATALOGUE_ORDER.has(column));
  known.sort((a, b) => (CATALOGUE_ORDER.get(a) as number) - (CATALOGUE_ORDER.get(b) as number));
  return [...known, ...present.filter((column) => !CATALOGUE_ORDER.has(column))];
}

function columnHeader(label: string, metric: string): string {
  const unit = unitForMetric(metric);
  return unit === undefined ? `${label} ${metric}` : `${label} ${metric} (${unit})`;
}

function cellValue(metric: string, value: number | undefined): string {
  if (TIME_METRICS.has(metric)) return value === undefined || value === 0 || !Number.isFinite(value) ? '' : isoTime(value);
  return csvNumber(value);
}

function perMinute(value: number | undefined, durationMs: number): number | undefined {
  return value === undefined || !(durationMs > 0) ? undefined : value / (durationMs / 60_000);
}

/** The summary lines: the range, the boats and the main boat's gains on the second boat (or why there are none). */
function summaryLines(csv: CsvExport, labels: readonly string[]): string[][] {
  const { range, gainLoss } = csv;
  const lines: string[][] = [
    ['Range', csv.kind],
    ['Start (UTC)', isoTime(range.start)],
    ['End (UTC)', isoTime(range.end)],
    ['Duration (s)', csvNumber((range.end - range.start) / 1000)],
    ['Boats', ...labels.map(csvText)],
  ];
  const [mainLabel, referenceLabel] = labels;
  if (mainLabel === undefined || referenceLabel === undefined) {
    lines.push(['Gain/loss', 'Select boat to compare to']);
    return lines;
  }
  const gains = gainLoss?.result?.boats[0];
  if (!gainLoss || !gains) {
    lines.push(['Gain/loss', csvText(gainLoss?.error ?? 'n/a')]);
    return lines;
  }
  const duration = gainLoss.end - gainLoss.start;
  const gain = (value: number | undefined) => csvNumber(value === undefined ? undefined : Math.round(value * 10) / 10);
  lines.push(
    ['Gain/loss', csvText(`${mainLabel} gains relative to ${referenceLabel} in Meters`)],
    ['', 'Forward', gainLoss.result?.bearings.upwind ? 'Up' : 'Down', 'VMG'],
    ['Gain (total)', gain(gains.forwardGain), gain(gains.windwardGain), gain(gains.vmgGain)],
    ['Gain (per Minute)', gain(perMinute(gains.forwardGain, duration)), gain(perMinute(gains.windwardGain, duration)), gain(perMinute(gains.vmgGain, duration))],
  );
  return lines;
}

/**
 * The CSV text: the summary, an empty line, then a header ("Time (UTC)" and each boat's metric
 * columns with their units) and one row per time step from the range's start to its end. Values are
 * read as the views read them: interpolated between samples (angles on the circle), empty across
 * gaps longer than `GAP_LIMIT_MS`; times are ISO 8601 in UTC.
 */
export function buildCsv(csv: CsvExport): string {
  const { boats, range } = csv;
  const labels = boatLabels(boats);
  const step = csv.stepMs ?? exportTimeStep(boats, range);
  const columns = boats.map((entry) => exportedColumns(entry.timeSeries, range));
  const lines: string[][] = summaryLines(csv, labels);
  lines.push([]);
  lines.push(['Time (UTC)', ...boats.flatMap((_, index) => (columns[index] ?? []).map((metric) => csvText(columnHeader(labels[index] ?? '', metric))))]);
  const options = { interpolationMode: InterpolationMode.LinearAuto, limit: GAP_LIMIT_MS };
  for (let time = range.start; time <= range.end; time += step) {
    const row = [isoTime(time)];
    boats.forEach((entry, index) => {
      const cursor = entry.timeSeries?.getCursor(time, options);
      for (const metric of columns[index] ?? []) row.push(cellValue(metric, cursor?.getColumnValue(metric)));
    });
    lines.push(row);
  }
  return lines.map((cells) => cells.join(',')).join(LINE_END) + LINE_END;
}

/**
 * The export of one test as the gain/loss view sees it: a test without an end ends at the boats'
 * common latest time, or at `now` without one.
 */
export function testExport(viewProps: LiveDataViewProps, test: TestRange): CsvExport {
  return rangeExport('Test', viewProps, test);
}

/** The export of the visible window, from `now` minus the display window to `now`, with its gain/loss as if it were a test. */
export function windowExport(viewProps: LiveDataViewProps): CsvExport {
  return rangeExport('Window', viewProps, { start: viewProps.now - viewProps.visibleDuration, end: viewProps.now });
}

function rangeExport(kind: CsvRangeKind, { boats, now, visibleDuration }: LiveDataViewProps, test: TestRange): CsvExport {
  const commonTime = boats.length >= 2 ? calculateDistanceGainLoss(boats, now, visibleDuration).commonTime : undefined;
  const range = { start: test.start, end: test.end ?? commonTime ?? now };
  const gainLoss = boats.length >= 2 ? calculateTestGainLosses(boats, [range], commonTime, now, visibleDuration)[0] : undefined;
  return { kind, boats, range, gainLoss };
}

/** A file name for the export: "test-" or "window-" and the start time, e.g. test-2024-06-01T12-00-00Z.csv. */
export function csvFileName(csv: Pick<CsvExport, 'kind' | 'range'>): string {
  const stamp = isoTime(csv.range.start).replace(/\.\d{3}Z$/, 'Z').replaceAll(':', '-');
  return `${csv.kind.toLowerCase()}-${stamp}.csv`;
}
