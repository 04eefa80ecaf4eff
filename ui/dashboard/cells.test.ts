import { describe, expect, it } from 'vitest';
import {
  addCell,
  applyLayoutChange,
  createDefaultLayout,
  fitCellsToColumns,
  getColsForWidth,
  readStoredPages,
  reflowCells,
  removeCell,
  replacePage,
  type CellDef,
} from './cells';
import { durationLabel, autoStopLabel, formatElapsed } from './durations';
import { getActiveTest, startTest, stopTest } from './testRanges';

const positions = (cells: readonly CellDef[]) => cells.map((c) => [c.type, c.metric ?? '-', c.layout.x, c.layout.y, c.layout.w, c.layout.h]);

describe('fitCellsToColumns', () => {
  const overlapping = (cells: readonly CellDef[]) =>
    cells.filter((a) => cells.some((b) => a !== b && a.layout.x < b.layout.x + b.layout.w && b.layout.x < a.layout.x + a.layout.w && a.layout.y < b.layout.y + b.layout.h && b.layout.y < a.layout.y + a.layout.h));

  it('keeps the stored list when every cell fits', () => {
    const cells = createDefaultLayout(1200);
    expect(fitCellsToColumns(cells, 10)).toBe(cells);
  });

  it.each([6, 4, 2])('fits the 10-column default page into %i columns without overlaps, leaving the stored cells alone', (cols) => {
    const cells = createDefaultLayout(1200);
    const stored = structuredClone(cells);
    const shown = fitCellsToColumns(cells, cols);
    expect(shown.map((c) => c.i)).toEqual(cells.map((c) => c.i));
    expect(shown.filter((c) => c.layout.x < 0 || c.layout.x + c.layout.w > cols)).toEqual([]);
    expect(overlapping(shown)).toEqual([]);
    expect(cells).toEqual(stored);
  });
});

describe('createDefaultLayout and reflowCells', () => {
  it('packs the default page into 10 columns: cells 1-5 in row 0, cells 6-8 in row 2', () => {
    const cells = createDefaultLayout(1200);
    expect(positions(cells)).toEqual([
      ['linechart', 'TWS', 0, 0, 2, 2],
      ['number', 'TWS', 2, 0, 2, 2],
      ['linechart', 'TWD', 4, 0, 2, 2],
      ['number', 'TWD', 6, 0, 2, 2],
      ['number', 'BoatSpeed', 8, 0, 2, 2],
      ['number', 'TWA', 0, 2, 2, 2],
      ['map', '-', 2, 2, 4, 4],
      ['gainloss', '-', 6, 2, 4, 2],
    ]);
    expect(new Set(cells.map((c) => c.i)).size).toBe(8);
    expect(cells[0]!.i).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('gives every default cell a band of its own in 2 columns, narrowing map and gain/loss', () => {
    expect(positions(createDefaultLayout(400)).map(([, , x, y, w, h]) => [x, y, w, h])).toEqual([
      [0, 0, 2, 2],
      [0, 2, 2, 2],
      [0, 4, 2, 2],
      [0, 6, 2, 2],
      [0, 8, 2, 2],
      [0, 10, 2, 2],
      [0, 12, 2, 4],
      [0, 16, 2, 2],
    ]);
  });

  it('packs for 6 columns at 800 px', () => {
    expect(positions(createDefaultLayout(800)).map(([, , x, y]) => [x, y])).toEqual([
      [0, 0], [2, 0], [4, 0], [0, 2], [2, 2], [4, 2], [0, 4], [0, 8],
    ]);
  });

  it('orders by y then x stably and advances the cursor by the un-narrowed width', () => {
    const cell = (i: string, x: number, y: number, w: number, h: number): CellDef => ({ i, type: 'number', layout: { x, y, w, h } });
    const result = reflowCells([cell('b', 5, 1, 1, 1), cell('wide', 0, 0, 4, 3), cell('a', 0, 1, 1, 1), cell('c', 0, 1, 1, 2)], 2);
    expect(result.map((c) => [c.i, c.layout.x, c.layout.y, c.layout.w])).toEqual([
      ['wide', 0, 0, 2],
      ['a', 0, 3, 1],
      ['c', 1, 3, 1],
      ['b', 0, 5, 1],
    ]);
  });

  it.each([
    [1200, 10], [997, 10], [996, 6], [769, 6], [768, 4], [481, 4], [480, 2], [0, 2],
  ])('getColsForWidth(%i) = %i', (width, cols) => expect(getColsForWidth(width)).toBe(cols));
});

describe('editing', () => {
  it('adds a cell at the top-left of an empty page and below the lowest cell otherwise', () => {
    const first = addCell([], 'number', 'TWS');
    expect(first[0]).toMatchObject({ type: 'number', metric: 'TWS', layout: { x: 0, y: 0, w: 2, h: 1 } });
    const page = addCell(createDefaultLayout(1200), 'map');
    expect(page.at(-1)).toMatchObject({ type: 'map', layout: { x: 0, y: 6, w: 4, h: 4 } });
    expect(page.at(-1)).not.toHaveProperty('metric');
    expect(addCell([], 'linechart', 'SOG')[0]!.layout).toEqual({ x: 0, y: 0, w: 2, h: 2 });
    expect(addCell([], 'gainloss')[0]!.layout).toEqual({ x: 0, y: 0, w: 4, h: 2 });
  });

  it('removes a cell by identifier; removing the last one leaves an empty list', () => {
    const [only] = addCell([], 'number', 'SOG');
    expect(removeCell([only!], only!.i)).toEqual([]);
  });

  it('takes reported positions by identifier and keeps cells the report lacks', () => {
    const cells = createDefaultLayout(1200);
    const moved = applyLayoutChange(cells, [{ i: cells[1]!.i, x: 0, y: 9, w: 3, h: 1 }, { i: 'unknown', x: 1, y: 1, w: 1, h: 1 }]);
    expect(moved[1]!.layout).toEqual({ x: 0, y: 9, w: 3, h: 1 });
    expect(moved[0]).toBe(cells[0]);
    expect(applyLayoutChange(cells, cells.map((c) => ({ i: c.i, ...c.layout })))).toBe(cells);
  });

  it('creates empty pages up to the page a cell is added to', () => {
    expect(replacePage([[]], 3, [])).toEqual([[], [], [], []]);
  });

  it('reads stored pages leniently: garbage gives nothing, bad cells and pages are dropped', () => {
    expect(readStoredPages({ not: 'a list' })).toBeUndefined();
    const good = { i: 'a', type: 'number', metric: 'TWS', layout: { x: 0, y: 0, w: 2, h: 1 } };
    expect(
      readStoredPages([[good, { i: 'b', type: 'number', layout: { x: 'no' } }, good, 7], null, 'x', [{ ...good, i: 'c', type: 'radar' }]]),
    ).toEqual([[good], null, [], [{ ...good, i: 'c', type: 'radar' }]]);
  });
});

describe('durations', () => {
  it.each([
    [1, '1 second', '1 s'],
    [5, '5 seconds', '5 s'],
    [60, '60 seconds', '60 s'],
    [300, '5 minutes', '5 m'],
    [1800, '30 minutes', '30 m'],
    [90, '2 minutes', '2 m'],
  ])('%i s reads "%s" and "%s"', (seconds, long, short) => {
    expect(durationLabel(seconds)).toBe(long);
    expect(durationLabel(seconds, true)).toBe(short);
  });

  it('labels the auto-stop entries and the elapsed time', () => {
    expect([0, 5, 60, 300].map(autoStopLabel)).toEqual(['Manual Stop', 'Auto-Stop 00:05', 'Auto-Stop 01:00', 'Auto-Stop 05:00']);
    expect(formatElapsed(42_000)).toBe('00:42');
  });
});

describe('tests', () => {
  it('runs a manual test from start to stop', () => {
    const started = startTest([], 1000, 0);
    expect(started).toEqual([{ start: 1000 }]);
    expect(getActiveTest(started, 1_000_000)).toEqual({ start: 1000 });
    const stopped = stopTest(started, 5000);
    expect(stopped).toEqual([{ start: 1000, end: 5000 }]);
    expect(getActiveTest(stopped, 5000)).toBeUndefined();
  });

  it('ends an auto-stop test by itself once now passes its end, keeping the range', () => {
    const ranges = startTest([{ start: 0, end: 10 }], 100_000, 30);
    expect(ranges.at(-1)).toEqual({ start: 100_000, end: 130_000 });
    expect(getActiveTest(ranges, 129_999)).toBe(ranges.at(-1));
    expect(getActiveTest(ranges, 130_000)).toBeUndefined();
    expect(ranges).toHaveLength(2);
  });
});
