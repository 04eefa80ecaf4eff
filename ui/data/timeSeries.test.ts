import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { CHUNK_ROWS } from './chunk';
import { median } from './statistics';
import {
  applyFrom,
  appendTimestampRecords,
  concat,
  makeTimeSeriesFromTimestampRecords,
  makeTimeSeriesFromTimestampsRecords,
  TimeSeries,
  TimeSeriesRows,
  type SearchHint,
  type TimestampRecords,
} from './timeSeries';

/** A series as plain data: the model the store is checked against. */
interface Model {
  readonly columns: readonly string[];
  readonly rows: readonly { readonly time: number; readonly cells: readonly (number | undefined)[] }[];
}

function snapshot(series: TimeSeries): Model {
  const rows = [];
  for (let p = 0; p < series.length; p++) {
    rows.push({ time: series.getIndexValue(p), cells: series.columns.map((column) => series.getColumnValue(p, column)) });
  }
  return { columns: [...series.columns], rows };
}

function fromModel(model: Model): TimeSeriesRows {
  return new TimeSeriesRows(
    model.rows.map((row) => row.time),
    model.columns,
    model.rows.map((row) => row.cells),
  );
}

/** Sorted union of the rows, equal times joined with the earlier series winning per column. */
function mergeModel(models: readonly Model[]): Model {
  const columns = [...new Set(models.flatMap((model) => model.columns))];
  const rows = models
    .flatMap((model, s) => model.rows.map((row, r) => ({ ...row, s, r, model })))
    .sort((a, b) => a.time - b.time || a.s - b.s || a.r - b.r);
  const merged: { time: number; cells: (number | undefined)[] }[] = [];
  for (const row of rows) {
    let target = merged[merged.length - 1];
    if (!target || target.time !== row.time) merged.push((target = { time: row.time, cells: columns.map(() => undefined) }));
    row.model.columns.forEach((column, c) => {
      const at = columns.indexOf(column);
      if (target.cells[at] === undefined) target.cells[at] = row.cells[c];
    });
  }
  return { columns, rows: merged };
}

const COLUMN_NAMES = ['a', 'b', 'c', 'Heading', 'TWA'];

/** Random models with unique ascending times; some long enough to span several chunks. */
const modelArb: fc.Arbitrary<Model> = fc
  .record({
    columns: fc.shuffledSubarray(COLUMN_NAMES, { minLength: 1 }),
    start: fc.integer({ min: 0, max: 40 }),
    length: fc.oneof(fc.integer({ min: 0, max: 12 }), fc.integer({ min: 60, max: CHUNK_ROWS * 2 + 40 })),
    seed: fc.integer(),
    density: fc.double({ min: 0, max: 1, noNaN: true }),
  })
  .map(({ columns, start, length, seed, density }) => {
    let state = seed >>> 0 || 1;
    const random = () => ((state = (state * 1103515245 + 12345) >>> 0) / 2 ** 32);
    let time = start;
    const rows = [];
    for (let i = 0; i < length; i++) {
      time += 1 + Math.floor(random() * 3);
      rows.push({ time, cells: columns.map(() => (random() < density ? Math.round(random() * 1000) - 500 : undefined)) });
    }
    return { columns, rows };
  });

describe('merge', () => {
  it('equals the time-sorted union with earlier series winning per column, and never mutates its inputs', () => {
    fc.assert(
      fc.property(fc.array(modelArb, { minLength: 1, maxLength: 4 }), (models) => {
        const inputs = models.map(fromModel);
        const before = inputs.map(snapshot);
        const merged = concat(inputs);
        expect(snapshot(merged)).toEqual(mergeModel(models));
        expect(inputs.map(snapshot)).toEqual(before);
      }),
      { numRuns: 150 },
    );
  });

  it('keeps every earlier series intact when series are extended, branched and trimmed repeatedly', () => {
    fc.assert(
      fc.property(modelArb, fc.array(fc.tuple(modelArb, fc.nat(), fc.nat(30)), { maxLength: 12 }), (first, steps) => {
        const history: { series: TimeSeries; model: Model }[] = [{ series: fromModel(first), model: first }];
        for (const [batch, pick, cut] of steps) {
          const base = history[pick % history.length] as { series: TimeSeries; model: Model };
          // Batches mostly continue the base series, sometimes overlap it.
          const offset = (base.model.rows.at(-1)?.time ?? 0) - (pick % 3 === 0 ? 20 : 0);
          const shifted = { columns: batch.columns, rows: batch.rows.map((row) => ({ ...row, time: row.time + offset })) };
          let series = concat([base.series, fromModel(shifted)]);
          let model = mergeModel([base.model, shifted]);
          if (cut > 0) {
            series = series.slice(cut);
            model = { columns: model.columns, rows: model.rows.slice(cut) };
          }
          history.push({ series, model });
        }
        for (const { series, model } of history) {
          expect(snapshot(series)).toEqual(model);
          // Worked out per chunk and view, the median interval is that of all rows.
          const intervals = model.rows.slice(1).map((row, i) => row.time - (model.rows[i] as { time: number }).time);
          expect(series.medianInterval).toBe(intervals.length === 0 ? undefined : median(intervals));
        }
      }),
      { numRuns: 60 },
    );
  });

  it('shares the rows of a long series that a batch continues instead of copying them', () => {
    const times = Array.from({ length: CHUNK_ROWS * 4 }, (_, i) => i * 40);
    const old = new TimeSeriesRows(times, ['a'], times.map((t) => [t]));
    let series: TimeSeries = old;
    for (let step = 1; step <= CHUNK_ROWS; step++) {
      const t = (times.at(-1) as number) + step * 40;
      series = concat([series, new TimeSeriesRows([t], ['a'], [[t]])]);
    }
    const rows = series as TimeSeriesRows;
    expect(rows.length).toBe(CHUNK_ROWS * 5);
    expect(rows.viewCount).toBeLessThanOrEqual(6);
    expect(rows.byteSize()).toBeLessThan(old.byteSize() * 1.6);
  });

  // A chunk filled row by row prepares the array it is packed into from the columns dense by then.
  it.each<[string, (row: number) => Record<string, number | undefined>]>([
    ['every column from the start', (row) => ({ a: row, b: -row })],
    ['a column that starts late', (row) => ({ a: row, b: row >= 100 ? -row : undefined })],
    ['a column that stops early', (row) => ({ a: row, b: row < 30 ? -row : undefined })],
    ['one column stopping and another starting', (row) => ({ a: row, b: row < 30 ? -row : undefined, c: row >= 100 ? row * 2 : undefined })],
  ])('reads back a chunk filled row by row with %s, and its earlier series unchanged', (_name, cells) => {
    const columns = ['a', 'b', 'c'];
    const model = (rows: number): Model => ({
      columns,
      rows: Array.from({ length: rows }, (_, row) => ({ time: row * 40, cells: columns.map((column) => cells(row)[column]) })),
    });
    let series: TimeSeries = fromModel(model(1));
    let midway: TimeSeries | undefined;
    for (let row = 1; row < CHUNK_ROWS + 10; row++) {
      series = concat([series, fromModel({ columns, rows: [(model(row + 1).rows[row] as Model['rows'][number])] })]);
      if (row === 300) midway = series;
    }
    expect(snapshot(series)).toEqual(model(CHUNK_ROWS + 10));
    expect(snapshot(midway as TimeSeries)).toEqual(model(301));
  });

  it.each([
    ['no series', () => concat([])],
  ])('fails with %s', (_name, run) => {
    expect(run).toThrow('Must have at least one time series for concat()');
  });
});

describe('appending records', () => {
  it('gives what a merge gives, shares the series it extends and leaves it intact, even when extended twice', () => {
    const recordsArb = fc.array(
      fc.record({
        receivedTimestamp: fc.integer({ min: 1, max: 600 }),
        records: fc.dictionary(fc.constantFrom(...COLUMN_NAMES, 'new'), fc.option(fc.integer({ min: -9, max: 9 }), { nil: undefined })),
      }),
      { maxLength: 40 },
    );
    fc.assert(
      fc.property(modelArb, recordsArb, recordsArb, (model, first, second) => {
        const base = fromModel(model);
        const last = model.rows.at(-1)?.time ?? 0;
        const shift = (records: typeof first) => records.map((r) => ({ ...r, receivedTimestamp: r.receivedTimestamp + last }));
        const results = [shift(first), shift(second)].map((records) => {
          const appended = appendTimestampRecords(base, records);
          const batch = makeTimeSeriesFromTimestampsRecords(records);
          expect(appended.overlaps).toBe(false);
          expect(appended.series && snapshot(appended.series)).toEqual(batch && snapshot(concat([base, batch])));
          return appended.series;
        });
        expect(snapshot(base)).toEqual(model);
        expect(results.map((series) => series && snapshot(series))).toEqual(
          [shift(first), shift(second)].map((records) => {
            const batch = makeTimeSeriesFromTimestampsRecords(records);
            return batch && snapshot(concat([base, batch]));
          }),
        );
      }),
      { numRuns: 100 },
    );
  });

  it('refuses records that reach back to the last row and hands back their own series to merge', () => {
    const base = new TimeSeriesRows([1000, 2000], ['a'], [[1], [2]]);
    const result = appendTimestampRecords(base, [{ receivedTimestamp: 3000, records: { a: 3 } }, { receivedTimestamp: 2000, records: { a: 4 } }]);
    expect(result).toMatchObject({ series: undefined, overlaps: true });
    expect(result.batch && snapshot(result.batch)).toEqual({ columns: ['a'], rows: [{ time: 2000, cells: [4] }, { time: 3000, cells: [3] }] });
  });
});

describe('building from records', () => {
  const at = (t: number, records: TimestampRecords['records'], extra: Partial<TimestampRecords> = {}): TimestampRecords => ({
    receivedTimestamp: t,
    records,
    ...extra,
  });

  it.each<[string, TimestampRecords[], Model | undefined]>([
    [
      'equal times in one batch become one row, the earlier record winning',
      [at(1000, { a: 1, b: 2 }), at(1000, { a: 9, c: 3 })],
      { columns: ['a', 'b', 'c'], rows: [{ time: 1000, cells: [1, 2, 3] }] },
    ],
    [
      'an earlier time is inserted in order',
      [at(2000, { a: 2 }), at(1000, { a: 1 })],
      { columns: ['a'], rows: [{ time: 1000, cells: [1] }, { time: 2000, cells: [2] }] },
    ],
    [
      'the row time is the source, else the gateway, else the received time',
      [at(5, { a: 1 }, { sourceTimestamp: 3000, gatewayTimestamp: 2000 }), at(5, { a: 2 }, { gatewayTimestamp: 2000 }), at(1000, { a: 3 })],
      {
        columns: ['a'],
        rows: [
          { time: 1000, cells: [3] },
          { time: 2000, cells: [2] },
          { time: 3000, cells: [1] },
        ],
      },
    ],
    ['only the second record has keys', [at(1000, {}), at(2000, { a: 1 })], { columns: ['a'], rows: [{ time: 2000, cells: [1] }] }],
    ['an absent value still creates the column', [at(1000, { a: undefined })], { columns: ['a'], rows: [{ time: 1000, cells: [undefined] }] }],
    ['non-numbers, NaN and infinities count as absent', [at(1000, { a: Number.NaN, b: 'x' as unknown as number, c: Infinity, d: -Infinity })], {
      columns: ['a', 'b', 'c', 'd'],
      rows: [{ time: 1000, cells: [undefined, undefined, undefined, undefined] }],
    }],
    ['no keys at all', [at(1000, {}), at(2000, {})], undefined],
  ])('%s', (_name, records, expected) => {
    const series = makeTimeSeriesFromTimestampsRecords(records);
    expect(series && snapshot(series)).toEqual(expected);
  });

  it('takes the wall clock when a record carries no usable time', () => {
    const series = makeTimeSeriesFromTimestampRecords({ receivedTimestamp: Number.NaN, records: { a: 1 } }, () => 4242);
    expect(series?.firstIndexValue).toBe(4242);
  });

  it('agrees with merging the one-row series of each record', () => {
    const recordArb = fc.record({
      receivedTimestamp: fc.integer({ min: 0, max: 20 }),
      records: fc.dictionary(fc.constantFrom(...COLUMN_NAMES), fc.option(fc.integer({ min: -9, max: 9 }), { nil: undefined })),
    });
    fc.assert(
      fc.property(fc.array(recordArb, { maxLength: 30 }), (records) => {
        const oneRow = records.map((record) => makeTimeSeriesFromTimestampRecords(record)).filter((s) => s !== undefined);
        const batch = makeTimeSeriesFromTimestampsRecords(records);
        expect(batch && snapshot(batch)).toEqual(oneRow.length === 0 ? undefined : snapshot(concat(oneRow)));
      }),
    );
  });
});

describe('finding rows', () => {
  function linearLastAtOrBefore(model: Model, time: number): number {
    let found = -1;
    model.rows.forEach((row, p) => {
      if (row.time <= time) found = p;
    });
    return found;
  }

  type RawHint = readonly [number, number] | { position: number; offsets: readonly [number, number]; useMedianInterval: boolean } | undefined;
  const hintArb = (length: number): fc.Arbitrary<RawHint> =>
    fc.oneof<fc.Arbitrary<RawHint>[]>(
      fc.constant(undefined),
      fc.tuple(fc.integer({ min: -2, max: length + 2 }), fc.integer({ min: -2, max: length + 2 })),
      fc.record({
        position: fc.integer({ min: 0, max: Math.max(length - 1, 0) }),
        offsets: fc.tuple(fc.integer({ min: -50, max: 10 }), fc.integer({ min: -10, max: 50 })),
        useMedianInterval: fc.boolean(),
      }).map((hint) => ({ ...hint, offsets: hint.offsets as readonly [number, number] })),
    );

  it('agrees with a linear scan for every time and hint', () => {
    fc.assert(
      fc.property(
        modelArb.chain((model) =>
          fc.tuple(fc.constant(model), fc.array(fc.tuple(fc.integer({ min: -5, max: 2000 }), hintArb(model.rows.length)), { maxLength: 20 })),
        ),
        fc.integer({ min: 0, max: 30 }),
        ([model, probes], limit) => {
          const series = fromModel(model);
          for (const [time, rawHint] of probes) {
            const hint: SearchHint | undefined =
              rawHint && !Array.isArray(rawHint) && 'position' in rawHint
                ? series.length > 0
                  ? { cursor: series.getCursorAtIndexPosition(rawHint.position)!, offsets: rawHint.offsets, useMedianInterval: rawHint.useMedianInterval }
                  : undefined
                : (rawHint as readonly [number, number] | undefined);
            const last = linearLastAtOrBefore(model, time);
            expect(series.findLastIndexLessThanEqual(time, hint)).toBe(last);
            expect(series.getCursorAtOrBeforeIndexValue(time, hint)?.position).toBe(last < 0 ? undefined : last);
            const first = model.rows.findIndex((row) => row.time >= time);
            expect(series.getCursorAtOrAfterIndexValue(time, hint)?.position).toBe(first < 0 ? undefined : first);

            const required = model.columns.slice(0, 2);
            const complete = (p: number) => required.every((_, c) => model.rows[p]?.cells[c] !== undefined);
            let before: number | undefined;
            for (let p = last; p >= 0 && (model.rows[p]?.time as number) >= time - limit; p--) {
              if (complete(p)) {
                before = p;
                break;
              }
            }
            expect(series.getCursorAtLastIndexPositionWithDataBefore(time, required, limit)?.position).toBe(before);
            let after: number | undefined;
            for (let p = first < 0 ? model.rows.length : first; p < model.rows.length && (model.rows[p]?.time as number) <= time + limit; p++) {
              if (complete(p)) {
                after = p;
                break;
              }
            }
            expect(series.getCursorAtFirstIndexPositionWithDataAfter(time, required, limit)?.position).toBe(after);

            const end = time + limit;
            const inRange = model.rows.map((row, p) => [row, p] as const).filter(([row]) => row.time >= time && row.time <= end);
            expect(series.getColumnValues(model.columns[0] as string, { start: time, end }, hint)).toEqual(
              inRange.map(([row]) => row.cells[0]),
            );
          }
        },
      ),
      { numRuns: 150 },
    );
  });

  it('finds nothing on an empty series', () => {
    const empty = new TimeSeriesRows([], ['Lat'], []);
    expect([
      empty.getCursorAtIndexPosition(0),
      empty.getCursorAtOrBeforeIndexValue(5),
      empty.getCursorAtOrAfterIndexValue(5),
      empty.getCursorAtLastIndexPositionWithDataBefore(5, ['Lat']),
      empty.getCursorAtFirstIndexPositionWithDataAfter(5, ['Lat']),
      empty.getCursor(5),
      empty.firstIndexValue,
      empty.medianInterval,
      empty.averageInterval,
    ]).toEqual(Array(9).fill(undefined));
    expect(empty.getColumnValues('Lat')).toEqual([]);
    expect([...empty.cursorIterator()]).toEqual([]);
  });

  it('finds no position with both Lat and Lon when the last one is older than the limit', () => {
    const series = new TimeSeriesRows([0, 30_000, 90_000], ['Lat', 'Lon'], [[1, 2], [3, undefined], [undefined, 4]]);
    expect(series.getCursorAtLastIndexPositionWithDataBefore(95_000, ['Lat', 'Lon'], 60_000)).toBeUndefined();
    expect(series.getCursorAtLastIndexPositionWithDataBefore(95_000, ['Lat', 'Lon'])?.position).toBe(0);
  });
});

describe('reading', () => {
  const series = new TimeSeriesRows([1000, 2000, 3000, 10_000], ['a'], [[1], [2], [undefined], [4]]);
  const times = (cursors: Iterable<{ getIndexValue(): number }>) => [...cursors].map((cursor) => cursor.getIndexValue());

  it.each<[string, Parameters<TimeSeries['cursorIterator']>[0], number[]]>([
    ['whole series', {}, [1000, 2000, 3000, 10_000]],
    ['range on rows', { firstIndexValue: 2000, lastIndexValue: 3000 }, [2000, 3000]],
    ['range between rows', { firstIndexValue: 1500, lastIndexValue: 2500 }, [2000]],
    ['range between rows with no row inside', { firstIndexValue: 4000, lastIndexValue: 5000 }, [3000]],
    ['one row beyond each end', { firstIndexValue: 1500, lastIndexValue: 2500, includeOutsideRange: true }, [1000, 2000, 3000]],
    ['interpolated ends', { firstIndexValue: 1500, lastIndexValue: 2500, interpolationOptions: { interpolationMode: 1 } }, [1500, 2000, 2500]],
    ['range after the series', { firstIndexValue: 20_000, lastIndexValue: 30_000 }, []],
  ])('cursorIterator: %s', (_name, options, expected) => {
    expect(times(series.cursorIterator(options))).toEqual(expected);
  });

  it('yields no values for a range between rows', () => {
    expect(series.getColumnValues('a', { start: 4000, end: 5000 })).toEqual([]);
    expect(series.getColumnValues('a')).toEqual([1, 2, undefined, 4]);
    expect(series.getColumnValues('unknown')).toEqual([]);
  });

  it('derives the intervals from the row times', () => {
    expect(series.medianInterval).toBe(1000);
    expect(series.averageInterval).toBe(9000 / 4);
    expect(new TimeSeriesRows([0, 1000, 4000], ['a'], [[1], [1], [1]]).medianInterval).toBe(2000);
  });

  it('steps and iterates by cursor', () => {
    const cursor = series.getCursorAtIndexPosition(1)!;
    expect(cursor.getPreviousCursor()?.getIndexValue()).toBe(1000);
    expect(cursor.getNextCursor()?.getIndexValue()).toBe(3000);
    expect(series.getCursorAtIndexPosition(3)!.getNextCursor()).toBeUndefined();
    expect(cursor.getCursorWithoutInterpolation()).toBe(cursor);
    expect(times(series)).toEqual([1000, 2000, 3000, 10_000]);
    expect(series.getColumnValue(9, 'a')).toBeUndefined();
  });
});

describe('changing', () => {
  it('slices and applies like the model, leaving the series as it was', () => {
    fc.assert(
      fc.property(modelArb, fc.nat(), fc.nat(), fc.integer({ min: 1, max: 7 }), (model, a, b, every) => {
        const series = fromModel(model);
        const n = model.rows.length;
        const [start, end] = [a % (n + 1), b % (n + 1)].sort((x, y) => x - y) as [number, number];
        expect(snapshot(series.slice(start, end))).toEqual({ columns: model.columns, rows: model.rows.slice(start, end) });
        const column = model.columns[0] as string;
        const applied = applyFrom(series, 0, (cursor) => (cursor.position % every === 0 ? { [column]: cursor.position, unknown: 1 } : {}));
        expect(snapshot(applied)).toEqual({
          columns: model.columns,
          rows: model.rows.map((row, p) => (p % every === 0 ? { time: row.time, cells: [p, ...row.cells.slice(1)] } : row)),
        });
        expect(snapshot(series)).toEqual(model);
      }),
      { numRuns: 100 },
    );
  });

  it('returns the series itself for a full slice', () => {
    const series = new TimeSeriesRows([1, 2], ['a'], [[1], [2]]);
    expect(series.slice()).toBe(series);
    expect(series.slice(0, 99)).toBe(series);
  });

  it.each([
    ['index and rows differ', () => new TimeSeriesRows([1, 2], ['a'], [[1]]), 'Index and values length must be equal'],
    ['first row and columns differ', () => new TimeSeriesRows([1], ['a', 'b'], [[1]]), 'Columns and first row length must be equal'],
  ])('refuses to build a series when %s', (_name, build, message) => {
    expect(build).toThrow(message);
  });
});
