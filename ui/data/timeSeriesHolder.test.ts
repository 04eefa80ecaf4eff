import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { concat, makeTimeSeriesFromTimestampsRecords, recordsNotHeld, TimeSeriesRows, type TimeSeries, type TimestampRecords } from './timeSeries';
import { MAX_OTHER_COLUMNS, TimeSeriesHolder } from './timeSeriesHolder';
import { lastValuesBefore, normalizeTimeSeriesBearingAngles, unwrapTimeSeries } from './unwrap';

const record = (time: number, records: TimestampRecords['records']): TimestampRecords => ({ receivedTimestamp: time, records });
const column = (series: TimeSeries | undefined, name: string) =>
  series ? Array.from({ length: series.length }, (_, p) => series.getColumnValue(p, name)) : undefined;
const times = (series: TimeSeries | undefined) => (series ? Array.from({ length: series.length }, (_, p) => series.getIndexValue(p)) : undefined);

describe('continuous bearings', () => {
  it.each([
    [[350, 10], [350, 370]],
    [[10, 350], [10, -10]],
    [[0, 180], [0, 180]],
    [[0, 181], [0, -179]],
    [[350, undefined, 10, 30, 200], [350, undefined, 370, 390, 560]],
    // A full circle and more in the same direction stays continuous.
    [[0, 120, 240, 0, 120, 240, 0], [0, 120, 240, 360, 480, 600, 720]],
    [[0, 240, 120, 0, 240, 120, 0], [0, -120, -240, -360, -480, -600, -720]],
  ])('Heading %j is stored as %j', (input, expected) => {
    const series = new TimeSeriesRows(input.map((_, i) => i * 1000), ['Heading', 'TWA'], input.map((h) => [h, h]));
    const unwrapped = normalizeTimeSeriesBearingAngles(series);
    expect(column(unwrapped, 'Heading')).toEqual(expected);
    // Relative angles are not bearings and stay as they are.
    expect(column(unwrapped, 'TWA')).toEqual(input);
  });

  it('returns the series unchanged without bearing columns', () => {
    const series = new TimeSeriesRows([0], ['TWA'], [[10]]);
    expect(unwrapTimeSeries(series, ['Heading'], 360)).toBe(series);
  });
});

describe('TimeSeriesHolder', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('processes the first append at once and collects the next ones until the interval ends', () => {
    const holder = new TimeSeriesHolder({ updateIntervalMs: 500 });
    const changes = vi.fn();
    holder.subscribe(changes);
    holder.appendRecords('boat', [record(1000, { a: 1 })]);
    expect(times(holder.getSnapshot().seriesByKey.get('boat'))).toEqual([1000]);
    holder.appendRecords('boat', [record(2000, { a: 2 })]);
    holder.appendRecords('boat', [record(1500, { a: 3 })]);
    holder.appendRecords('boat', []);
    expect(changes).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(499);
    expect(changes).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(changes).toHaveBeenCalledTimes(2);
    expect(times(holder.getSnapshot().seriesByKey.get('boat'))).toEqual([1000, 1500, 2000]);
    holder.dispose();
  });

  it('performs the runs its timer schedules through measureRun', () => {
    const measured: number[] = [];
    const holder = new TimeSeriesHolder({
      updateIntervalMs: 500,
      measureRun: (run) => {
        run();
        measured.push(holder.getSnapshot().revision);
      },
    });
    holder.appendRecords('boat', [record(1000, { a: 1 })]);
    holder.appendRecords('boat', [record(2000, { a: 2 })]);
    expect(measured).toEqual([]);
    vi.advanceTimersByTime(500);
    expect(measured).toEqual([2]);
    expect(times(holder.getSnapshot().seriesByKey.get('boat'))).toEqual([1000, 2000]);
    holder.dispose();
  });

  it('keeps the values already held on equal times', () => {
    const holder = new TimeSeriesHolder({ updateIntervalMs: 0 });
    holder.appendRecords('boat', [record(1000, { a: 1 })]);
    holder.appendRecords('boat', [record(1000, { a: 2, b: 5 })]);
    const series = holder.getSnapshot().seriesByKey.get('boat');
    expect([column(series, 'a'), column(series, 'b')]).toEqual([[1], [5]]);
  });

  it.each([
    ['rows older than the limit before now', [8, 9.5, 10.2], [9.5, 10.2]],
    ['all rows of a series that ended long ago, within the limit of its newest row', [0.2, 0.5], [0.2, 0.5]],
    ['rows of a boat whose clock is behind, against its newest row', [5, 6, 6.5, 7.5, 8], [7.5, 8]],
  ])('drops %s', (_name, hours, kept) => {
    const hour = 3_600_000;
    vi.setSystemTime(10 * hour);
    const holder = new TimeSeriesHolder({ updateIntervalMs: 0, maximumHistoryMs: hour });
    holder.appendRecords('boat', hours.map((h, i) => record(h * hour, { a: i })));
    expect(times(holder.getSnapshot().seriesByKey.get('boat'))).toEqual(kept.map((h) => h * hour));
  });

  it('bounds a boat whose clock is behind as it keeps sending', () => {
    const hour = 3_600_000;
    vi.setSystemTime(10 * hour);
    const holder = new TimeSeriesHolder({ updateIntervalMs: 0, maximumHistoryMs: hour });
    for (let minute = 0; minute < 180; minute++) {
      vi.setSystemTime(10 * hour + minute * 60_000);
      holder.appendRecords('boat', [record(5 * hour + minute * 60_000, { a: minute })]);
    }
    expect(holder.getSnapshot().seriesByKey.get('boat')?.length).toBe(61);
  });

  it('caps the column names outside the metric catalogue per boat, warns once and keeps the metrics', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const holder = new TimeSeriesHolder({ updateIntervalMs: 0 });
      const junk = (from: number, count: number) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`junk${from + i}`, i]));
      holder.appendRecords('boat', [record(1000, { TWS: 1, ...junk(0, MAX_OTHER_COLUMNS - 10) })]);
      // Over the limit: the first ten new names still fit, the rest of the record and later new names are dropped.
      holder.appendRecords('boat', [record(2000, { ...junk(MAX_OTHER_COLUMNS - 10, 50), BoatSpeed: 6, Heading_Mag: 10 })]);
      holder.appendRecords('boat', [record(3000, { junkX: 1, junk0: 2, TWA: 40 }), record(4000, { junkY: 1 })]);
      // Out of time order, the merge path applies the same limit.
      holder.appendRecords('boat', [record(1500, { junkZ: 1, AWA: 20 })]);
      holder.appendRecords('other', [record(1000, { junkX: 1 })]);
      const series = holder.getSnapshot().seriesByKey.get('boat')!;
      expect(series.columns.filter((name) => name.startsWith('junk'))).toHaveLength(MAX_OTHER_COLUMNS);
      expect(['TWS', 'BoatSpeed', 'Heading_Mag', 'TWA', 'AWA'].every((name) => series.hasColumn(name))).toBe(true);
      expect(['junkX', 'junkY', 'junkZ', `junk${MAX_OTHER_COLUMNS}`].some((name) => series.hasColumn(name))).toBe(false);
      expect(times(series)).toEqual([1000, 1500, 2000, 3000]);
      expect(series.getColumnValue(3, 'junk0')).toBe(2);
      expect(holder.getSnapshot().seriesByKey.get('other')?.columns).toEqual(['junkX']);
      expect(warn).toHaveBeenCalledTimes(1);
    } finally {
      warn.mockRestore();
    }
  });

  it('admits the last free column name from a batch that reaches back into the series', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const holder = new TimeSeriesHolder({ updateIntervalMs: 0 });
      const junk = Object.fromEntries(Array.from({ length: MAX_OTHER_COLUMNS - 1 }, (_, i) => [`junk${i}`, i]));
      holder.appendRecords('boat', [record(1000, junk), record(3000, { junk0: 1 })]);
      holder.appendRecords('boat', [record(2000, { last: 7 })]);
      const series = holder.getSnapshot().seriesByKey.get('boat')!;
      expect(series.getColumnValue(1, 'last')).toBe(7);
      expect(warn).not.toHaveBeenCalled();
    } finally {
      warn.mockRestore();
    }
  });

  it.each([
    // [from, to, every other row from] relative to the batch end: rows every 40 ms.
    ['resend the last 2 s', [[-2500, 0, 0]]],
    ['bring every other record 500 ms late', [[-500, 0, 0], [-1000, -500, 40]]],
  ] as const)('fills whole chunks when batches %s', (_name, parts) => {
    const holder = new TimeSeriesHolder({ updateIntervalMs: 0 });
    for (let end = 500; end <= 5120 * 40; end += 500) {
      const records: TimestampRecords[] = [];
      for (const [from, to, phase] of parts) {
        for (let t = Math.ceil(Math.max(end + from, 0) / 80) * 80 + phase; t < end + to; t += phase === 0 && parts.length === 1 ? 40 : 80) {
          records.push(record(t, { a: t, b: -t }));
        }
      }
      holder.appendRecords('boat', records);
    }
    const series = holder.getSnapshot().seriesByKey.get('boat') as TimeSeriesRows;
    expect(series.length).toBeGreaterThan(4800);
    expect(series.viewCount).toBeLessThanOrEqual(Math.ceil(series.length / 512) + 1);
    expect(column(series, 'b')).toEqual(times(series)?.map((t) => -t));
  });

  it('forces redraws between runs at the redraw interval', () => {
    const holder = new TimeSeriesHolder({ updateIntervalMs: 500, rerenderIntervalMs: 1000 });
    const changes = vi.fn();
    holder.subscribe(changes);
    holder.appendRecords('boat', [record(1000, { a: 1 })]);
    const revision = holder.getSnapshot().revision;
    vi.advanceTimersByTime(3000);
    expect(changes).toHaveBeenCalledTimes(4);
    expect(holder.getSnapshot().revision).toBe(revision + 3);
    holder.dispose();
    vi.advanceTimersByTime(3000);
    expect(changes).toHaveBeenCalledTimes(4);
  });

  it('drops the series of keys no longer in view only when asked to', () => {
    for (const removeSeriesAfterUnsubscribe of [false, true]) {
      const holder = new TimeSeriesHolder({ updateIntervalMs: 0, removeSeriesAfterUnsubscribe });
      holder.setEntityKeys(['a', 'b']);
      holder.appendRecords('a', [record(1, { x: 1 })]);
      holder.appendRecords('b', [record(1, { x: 1 })]);
      holder.setEntityKeys(['a']);
      expect([...holder.getSnapshot().seriesByKey.keys()]).toEqual(removeSeriesAfterUnsubscribe ? ['a'] : ['a', 'b']);
    }
  });

  it('does not bring back a dropped series from records queued before it was dropped', () => {
    const holder = new TimeSeriesHolder({ updateIntervalMs: 60_000, removeSeriesAfterUnsubscribe: true });
    holder.setEntityKeys(['a', 'b']);
    holder.appendRecords('b', [record(1, { x: 1 })]);
    holder.appendRecords('b', [record(2, { x: 2 })]);
    holder.setEntityKeys(['a']);
    holder.processPending();
    expect([...holder.getSnapshot().seriesByKey.keys()]).toEqual([]);
    holder.dispose();
  });

  it('merges whole series at once', () => {
    const holder = new TimeSeriesHolder({ updateIntervalMs: 10_000 });
    holder.appendTimeSeries({ boat: new TimeSeriesRows([5], ['a'], [[1]]), none: undefined });
    holder.appendTimeSeries(new Map([['boat', new TimeSeriesRows([3], ['a'], [[2]])]]));
    expect(times(holder.getSnapshot().seriesByKey.get('boat'))).toEqual([3, 5]);
    expect(holder.getSnapshot().seriesByKey.has('none')).toBe(false);
  });

  it('treats each batch like a merge followed by an unwrap from the first row of the batch on, whichever path it takes', () => {
    const batchArb = fc.array(
      fc.record({
        time: fc.integer({ min: 0, max: 400 }),
        heading: fc.option(fc.integer({ min: 0, max: 359 }), { nil: undefined }),
        cog: fc.option(fc.integer({ min: 0, max: 359 }), { nil: undefined }),
      }),
      { minLength: 1, maxLength: 40 },
    );
    fc.assert(
      fc.property(fc.array(fc.tuple(batchArb, fc.boolean()), { minLength: 1, maxLength: 12 }), (batches) => {
        const holder = new TimeSeriesHolder({ updateIntervalMs: 0, normalizeBearingsForContinuousDisplay: true });
        let reference: TimeSeries | undefined;
        let offset = 0;
        for (const [batch, continues] of batches) {
          // Most batches continue the series; the others reach back into it.
          if (continues) offset += 500;
          const records = batch.map(({ time, heading, cog }) => record(offset + time, { Heading: heading, COG: cog }));
          holder.appendRecords('boat', records);
          const next = makeTimeSeriesFromTimestampsRecords(records) as TimeSeries;
          if (!reference) reference = normalizeTimeSeriesBearingAngles(next);
          else {
            const merged = concat([reference, next]);
            const from = merged.findFirstIndexGreaterThanEqual(next.firstIndexValue as number);
            reference = normalizeTimeSeriesBearingAngles(merged, from, lastValuesBefore(merged, ['Heading', 'COG'], from));
          }
        }
        const stored = holder.getSnapshot().seriesByKey.get('boat');
        expect(times(stored)).toEqual(times(reference));
        expect(column(stored, 'Heading')).toEqual(column(reference, 'Heading'));
        expect(column(stored, 'COG')).toEqual(column(reference, 'COG'));
      }),
      { numRuns: 150 },
    );
  });

  it('stores a turning heading as one unwrap of the whole track would', () => {
    fc.assert(
      fc.property(
        fc.array(fc.integer({ min: -170, max: 170 }), { minLength: 1, maxLength: 300 }),
        fc.array(fc.integer({ min: 1, max: 40 }), { minLength: 1, maxLength: 20 }),
        (steps, batchSizes) => {
          let heading = 0;
          const records = steps.map((step, i) => record(i * 100, { Heading: (heading = (((heading + step) % 360) + 360) % 360) }));
          const holder = new TimeSeriesHolder({ updateIntervalMs: 0, normalizeBearingsForContinuousDisplay: true });
          for (let i = 0, b = 0; i < records.length; i += batchSizes[b++ % batchSizes.length] as number) {
            holder.appendRecords('boat', records.slice(i, i + (batchSizes[b % batchSizes.length] as number)));
          }
          const whole = normalizeTimeSeriesBearingAngles(makeTimeSeriesFromTimestampsRecords(records) as TimeSeries);
          const stored = holder.getSnapshot().seriesByKey.get('boat');
          expect(column(stored, 'Heading')).toEqual(column(whole, 'Heading'));
          // Treating the stored series again changes nothing: rows adjusted before stay as they are.
          expect(normalizeTimeSeriesBearingAngles(stored as TimeSeries)).toBe(stored);
        },
      ),
    );
  });
});

describe('records the series already holds (resent history)', () => {
  /** Every column's cell per row, for comparing two series by value whatever their chunks. */
  const rowsOf = (series: TimeSeries | undefined) =>
    Array.from({ length: series?.length ?? 0 }, (_, p) => [series?.getIndexValue(p), Object.fromEntries([...(series?.columns ?? [])].sort().map((c) => [c, series?.getColumnValue(p, c)]))]);
  const at = (time: number, records: TimestampRecords['records']): TimestampRecords => ({ sourceTimestamp: time, receivedTimestamp: 5_000_000, records });
  // Ten rows a second apart, a heading crossing north; the row at 3000 lacks TWD, 5000 is missing.
  const HEADINGS = [350, 355, 359, 2, 6, undefined, 14, 18, 22, 26, 30];
  const held = HEADINGS.flatMap((heading, i) =>
    heading === undefined ? [] : [at(i * 1000, { Heading: heading, SOG: 6 + i / 10, ...(i === 3 ? {} : { TWD: 180 + i }) })],
  );
  const resent = held.filter(({ sourceTimestamp }) => sourceTimestamp !== 5000);

  // Each case: the batch, and whether it changes the series at all.
  it.each<[string, TimestampRecords[], boolean]>([
    ['all held, in order', resent, false],
    ['held overlapping the start, with older rows', [at(-2000, { Heading: 340, SOG: 5 }), at(-1000, { Heading: 345, SOG: 5.5 }), ...resent.slice(0, 4)], true],
    ['held overlapping the end, with live rows after it', [...resent.slice(6), at(11000, { Heading: 34, SOG: 7.1, TWD: 191 }), at(12000, { Heading: 38, SOG: 7.2, TWD: 192 })], true],
    ['held around a missing row in the middle', [...resent.slice(3, 5), at(5000, { Heading: 10, SOG: 6.5, TWD: 185 }), ...resent.slice(5, 7)], true],
    ['a held time with a cell the row lacks', [at(3000, { Heading: 90, SOG: 1, TWD: 183 })], true],
    ['a held time with other values (the held ones win)', [at(4000, { Heading: 200, SOG: 1, TWD: 1 })], false],
    ['a held time with a new column', [at(4000, { Heading: 6, AWA: -30 })], true],
    ['a held time with empty values, one of a new column', [at(6000, { Heading: null, SOG: undefined }), at(7000, { Depth: null })], true],
    ['a held time given as the gateway time', [{ gatewayTimestamp: 8000, receivedTimestamp: 5_000_000, records: { Heading: 18 } }], false],
    ['out of order, held and new mixed', [resent[8], at(5000, { Heading: 9 }), resent[1], at(13000, { Heading: 50 }), resent[0], at(2500, { SOG: 3 }), resent[9]] as TimestampRecords[], true],
    ['a record without keys at a held time', [at(1000, {})], false],
  ])('%s: stored as the merge of every record', (_, batch, changes) => {
    const holder = new TimeSeriesHolder({ updateIntervalMs: 60_000, normalizeBearingsForContinuousDisplay: true });
    holder.appendRecords('boat', held);
    holder.processPending();
    const before = holder.getSnapshot();
    const old = before.seriesByKey.get('boat') as TimeSeries;
    holder.appendRecords('boat', batch);
    holder.processPending();
    const own = makeTimeSeriesFromTimestampsRecords(batch);
    const expected = own ? normalizeTimeSeriesBearingAngles(concat([old, own])) : old;
    const stored = holder.getSnapshot().seriesByKey.get('boat');
    expect(rowsOf(stored)).toEqual(rowsOf(expected));
    expect([...(stored?.columns ?? [])].sort()).toEqual([...expected.columns].sort());
    // A batch that adds nothing leaves the series and its revision as they were.
    if (!changes) expect(holder.getSnapshot()).toBe(before);
    holder.dispose();
  });

  it('keeps live records that arrive between the parts of a resend, in time order', () => {
    const holder = new TimeSeriesHolder({ updateIntervalMs: 60_000, normalizeBearingsForContinuousDisplay: true });
    holder.appendRecords('boat', held);
    holder.processPending();
    // The reconnect: the first part of the resent history, a live record, the rest with the missed row.
    holder.appendRecords('boat', resent.slice(0, 5));
    holder.appendRecords('boat', [at(11000, { Heading: 34, SOG: 7.1 })]);
    holder.processPending();
    holder.appendRecords('boat', [...resent.slice(5), at(5000, { Heading: 10, SOG: 6.5 })]);
    holder.appendRecords('boat', [at(12000, { Heading: 38, SOG: 7.2 })]);
    holder.processPending();
    const all = [...held, at(11000, { Heading: 34, SOG: 7.1 }), at(5000, { Heading: 10, SOG: 6.5 }), at(12000, { Heading: 38, SOG: 7.2 })];
    const stored = holder.getSnapshot().seriesByKey.get('boat');
    expect(times(stored)).toEqual([0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000]);
    expect(rowsOf(stored)).toEqual(rowsOf(normalizeTimeSeriesBearingAngles(makeTimeSeriesFromTimestampsRecords(all) as TimeSeries)));
    holder.dispose();
  });

  it('hands back the records themselves when none is held, and none for an empty list', () => {
    const series = makeTimeSeriesFromTimestampsRecords(held) as TimeSeries;
    const later = [at(20000, { SOG: 1 }), at(3000, { TWD: 1 })];
    expect(recordsNotHeld(series, later)).toBe(later);
    expect(recordsNotHeld(series, [])).toEqual([]);
    expect(recordsNotHeld(series, [...resent, ...later, resent[2] as TimestampRecords])).toEqual(later);
  });
});
