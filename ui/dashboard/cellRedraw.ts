import type { TimeSeries } from '../data/timeSeries';
import type { CellDef } from './cells';
import type { BoatInfo, LiveDataViewProps, TestRange } from './types';

/**
 * Which redraws reach a cell. A redraw brings a new `now` and new series to the whole page; a
 * cell is drawn again only when something it shows changed: the settings or boats of the page,
 * the values of its own columns, or its clock, which is refreshed at least every `staleAfterMs`
 * (values age, windows slide, tests end). Otherwise the cell keeps the inputs it was drawn with,
 * so that its memoised view is not rendered at all.
 */

/** The columns a cell shows; undefined when it reads every column (map, gain/loss). */
export function cellDataColumns(cell: CellDef): readonly string[] | undefined {
  return cell.type === 'number' || cell.type === 'linechart' ? [cell.metric ?? 'SOG'] : undefined;
}

function sameBoat(a: BoatInfo, b: BoatInfo): boolean {
  return a === b || (a.key === b.key && a.name === b.name && a.boatLength === b.boatLength && a.gpsOffset === b.gpsOffset);
}

function sameSettings(a: LiveDataViewProps, b: LiveDataViewProps): boolean {
  if (
    a.visibleDuration !== b.visibleDuration ||
    a.averageDuration !== b.averageDuration ||
    a.testRanges !== b.testRanges ||
    (a.activeTestDuration === undefined) !== (b.activeTestDuration === undefined) ||
    a.boats.length !== b.boats.length
  ) {
    return false;
  }
  return a.boats.every((entry, i) => sameBoat(entry.boat, (b.boats[i] as (typeof b.boats)[number]).boat));
}

/**
 * Whether `next` shows values of `column` that `previous` did not: true unless `next` merely
 * continues `previous` (rows appended, old rows dropped) and none of the appended rows holds the
 * column. Dropped old rows count as no change: the cell's clock refresh shows their effect.
 */
export function columnChanged(previous: TimeSeries | undefined, next: TimeSeries | undefined, column: string): boolean {
  if (previous === next) return false;
  if (!previous || !next || !next.continues(previous)) return true;
  const had = previous.hasColumn(column);
  if (had !== next.hasColumn(column)) return true;
  if (!had) return false;
  const last = previous.lastIndexValue;
  const read = next.columnReader(column);
  const from = last === undefined ? 0 : next.findLastIndexLessThanEqual(last) + 1;
  for (let position = from; position < next.length; position++) if (read(position) !== undefined) return true;
  return false;
}

/** Whether a series' newest row passed the end of a test: the views then show that test's averages. */
function passedTestEnd(previous: TimeSeries | undefined, next: TimeSeries | undefined, testRanges: readonly TestRange[]): boolean {
  const from = previous?.lastIndexValue ?? Number.NEGATIVE_INFINITY;
  const to = next?.lastIndexValue ?? Number.NEGATIVE_INFINITY;
  return testRanges.some((range) => range.end !== undefined && from < range.end && range.end <= to);
}

/**
 * The inputs to draw a cell with: `drawn` (the inputs it was last drawn with) when nothing it
 * shows changed since, else `current`. `columns` as from `cellDataColumns`.
 */
export function cellViewProps(
  drawn: LiveDataViewProps | undefined,
  current: LiveDataViewProps,
  columns: readonly string[] | undefined,
  staleAfterMs: number,
): LiveDataViewProps {
  if (!drawn || drawn === current || !sameSettings(drawn, current)) return current;
  const age = current.now - drawn.now;
  if (!(age >= 0 && age < staleAfterMs)) return current;
  for (let i = 0; i < current.boats.length; i++) {
    const before = drawn.boats[i]?.timeSeries;
    const after = current.boats[i]?.timeSeries;
    if (before === after) continue;
    if (!columns) return current;
    if (columns.some((column) => columnChanged(before, after, column))) return current;
    if (passedTestEnd(before, after, current.testRanges)) return current;
  }
  return drawn;
}
