import { describe, expect, it } from 'vitest';
import { Chunk, CHUNK_ROWS } from './chunk';
import { MIN_SHARED_RUN } from './seriesBuilder';
import { TimeSeriesHolder } from './timeSeriesHolder';
import type { TimeSeriesRows } from './timeSeries';

/** Per column, the value written at a row (NaN and undefined write nothing). */
type Pattern = (row: number) => number | undefined;

const PATTERNS: Record<string, Pattern> = {
  every: (row) => row * 2 + 0.5,
  gaps: (row) => (row % 7 === 3 ? undefined : -row),
  nanAt: (row) => (row % 5 === 0 ? Number.NaN : row / 4),
  sparse: (row) => (row % 10 === 0 ? row + 1000 : undefined),
  late: (row) => (row >= 300 ? row * 3 : undefined),
  oneCell: (row) => (row === 17 ? 42 : undefined),
};

function filledChunk(rows: number, names: readonly string[]): Chunk {
  const chunk = new Chunk();
  for (let row = 0; row < rows; row++) {
    chunk.pushRow(1000 + row * 40);
    for (const name of names) {
      const value = PATTERNS[name]?.(row);
      if (value !== undefined && (row >= 300 || name !== 'late')) chunk.column(name).set(row, value);
    }
  }
  return chunk;
}

function expected(name: string, row: number): number | undefined {
  const value = PATTERNS[name]?.(row);
  return value === undefined || Number.isNaN(value) ? undefined : value;
}

function readAll(chunk: Chunk, names: readonly string[]): (number | undefined)[][] {
  return names.map((name) => {
    const reader = chunk.reader(name);
    return Array.from({ length: chunk.length }, (_, row) => {
      const value = chunk.get(row, name);
      expect(reader?.get(row)).toBe(value);
      return value;
    });
  });
}

describe('chunk', () => {
  it.each([
    ['all columns dense, full', CHUNK_ROWS, ['every', 'gaps', 'nanAt']],
    ['dense and sparse mixed, full', CHUNK_ROWS, ['every', 'sparse', 'late', 'oneCell', 'gaps']],
    ['dense and sparse mixed, packed early', 300, ['every', 'sparse', 'oneCell', 'nanAt']],
    ['one row', 1, ['every', 'sparse']],
    ['only sparse columns', CHUNK_ROWS, ['sparse', 'oneCell']],
  ] as const)('reads back what was written before and after packing: %s', (_name, rows, names) => {
    const chunk = filledChunk(rows, names);
    const model = names.map((name) => Array.from({ length: rows }, (_, row) => expected(name, row)));
    expect(readAll(chunk, names)).toEqual(model);
    const reader = chunk.reader(names[0]);
    chunk.pack();
    expect(chunk.canGrow).toBe(false);
    expect(readAll(chunk, names)).toEqual(model);
    // A reader taken while the chunk filled keeps reading the same cells.
    expect(Array.from({ length: rows }, (_, row) => reader?.get(row))).toEqual(model[0]);
    expect([...chunk.columnNames()].sort()).toEqual([...names].sort());
    expect(chunk.get(0, 'absent')).toBeUndefined();
    expect(Array.from({ length: rows }, (_, row) => chunk.time(row))).toEqual(Array.from({ length: rows }, (_, row) => 1000 + row * 40));
  });

  it('keeps a full dense chunk in about the bytes of its cells and times', () => {
    const names = ['every', 'gaps', 'nanAt'];
    const chunk = filledChunk(CHUNK_ROWS, names);
    chunk.pack();
    expect(chunk.byteSize()).toBeLessThanOrEqual(CHUNK_ROWS * 8 * (names.length + 1) + 64);
  });

});

describe('history trimming across chunks', () => {
  it('shares the oldest rows of the window instead of copying them each run', () => {
    let now = 0;
    const rowsKept = CHUNK_ROWS + 100;
    const holder = new TimeSeriesHolder({ updateIntervalMs: 0, maximumHistoryMs: rowsKept * 40 - 1 }, () => now);
    let previous: TimeSeriesRows | undefined;
    for (let time = 0; time < CHUNK_ROWS * 4 * 40; time += 40 * 25) {
      now = time + 25 * 40;
      const records = Array.from({ length: 25 }, (_, i) => ({ receivedTimestamp: time + i * 40, records: { a: time + i * 40, b: -(time + i * 40) } }));
      holder.appendRecords('boat', records);
      const series = holder.getSnapshot().seriesByKey.get('boat') as TimeSeriesRows;
      const first = series.getIndexValue(0);
      expect(series.getIndexValue(series.length - 1) - first).toBeLessThan(rowsKept * 40);
      for (let p = 0; p < series.length; p += 37) expect(series.getColumnValue(p, 'b')).toBe(-series.getIndexValue(p));
      // Series too short to share any rows are copied whole; from then on the row that leads the
      // window stays in the chunk it was written to.
      if (previous && previous.length >= MIN_SHARED_RUN) {
        const position = previous.findFirstIndexGreaterThanEqual(first);
        expect(series.chunkRow(0)).toEqual(previous.chunkRow(position));
      }
      expect(series.viewCount).toBeLessThanOrEqual(Math.ceil(series.length / CHUNK_ROWS) + 1);
      previous = series;
    }
  });
});
