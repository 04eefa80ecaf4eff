import { describe, expect, it } from 'vitest';
import { TimeSeriesRows } from '../data/timeSeries';
import { buildCsv, csvFileName, csvNumber, csvText, exportTimeStep, MAX_ROWS, testExport, windowExport } from './csvExport';
import { boat, E, S, VISIBLE } from './gainLossFixture';
import type { LiveBoatEntry, LiveDataViewProps } from './types';

const T0 = Date.UTC(2026, 11, 16, 10, 0, 0);

function entry(key: string, name: string, times: number[], columns: string[], rows: (number | undefined)[][]): LiveBoatEntry {
  return { boat: { key, name }, timeSeries: new TimeSeriesRows(times, columns, rows) };
}

function table(text: string): string[][] {
  return text.split('\r\n').slice(0, -1).map((line) => line.split(','));
}

describe('buildCsv', () => {
  it('writes the summary, then one row per step with every boat’s columns, interpolated and empty outside the data', () => {
    const vesper = entry(
      'Boat_1',
      'Vesper',
      [T0, T0 + 1000, T0 + 2000],
      ['Heading', 'Custom', 'BoatSpeed', 'TimeUTC', 'Empty'],
      [
        [350, 1, 6, T0, undefined],
        [370, undefined, 7, 0, undefined],
        [380, 3, 8, T0 + 2000, undefined],
      ],
    );
    const halcyon = entry('Boat_2', '', [T0 + 500, T0 + 1500], ['BoatSpeed'], [[5], [5.5]]);
    const text = buildCsv({ kind: 'Test', boats: [vesper, halcyon], range: { start: T0, end: T0 + 2000 }, stepMs: 1000, gainLoss: { start: T0, end: T0 + 2000, error: 'Could not determine position at start of test' } });
    expect(text).toBe(
      [
        'Range,Test',
        'Start (UTC),2026-12-16T10:00:00.000Z',
        'End (UTC),2026-12-16T10:00:02.000Z',
        'Duration (s),2',
        'Boats,Vesper,Boat_2',
        'Gain/loss,Could not determine position at start of test',
        '',
        // Catalogue metrics in catalogue order, then the others; a column without values in the range is left out.
        'Time (UTC),Vesper Heading (deg),Vesper BoatSpeed (kt),Vesper TimeUTC,Vesper Custom,Boat_2 BoatSpeed (kt)',
        '2026-12-16T10:00:00.000Z,350,6,2026-12-16T10:00:00.000Z,1,',
        // Bearings stored continuous (370) are written in [0, 360); TimeUTC 0 means no time.
        '2026-12-16T10:00:01.000Z,10,7,,2,5.25',
        '2026-12-16T10:00:02.000Z,20,8,2026-12-16T10:00:02.000Z,3,',
        '',
      ].join('\r\n'),
    );
  });

  it('summarises the gain/loss of a test as the view does: totals and per minute', () => {
    // Vesper starts 10 m behind Halcyon and 60 m to its west, and ends 30 m ahead: 40 m forward in 2 minutes.
    const beat = { heading: 0, twd: 40, twa: 40 };
    const boats = [boat('Vesper', { ...beat, from: [-10, -60], to: [130, -60] }), boat('Halcyon', { ...beat, from: [0, 0], to: [100, 0] })];
    const props: LiveDataViewProps = { boats, now: E + 30_000, visibleDuration: VISIBLE, testRanges: [{ start: S, end: E }] };
    const rows = table(buildCsv(testExport(props, { start: S, end: E })));
    const line = (title: string) => rows.find((cells) => cells[0] === title)?.slice(1) ?? [];
    expect(line('Gain/loss')).toEqual(['Vesper gains relative to Halcyon in Meters']);
    expect(line('')).toEqual(['Forward', 'Up', 'VMG']);
    const [forward, up, vmg] = line('Gain (total)').map(Number);
    expect(forward).toBeCloseTo(40, 0);
    expect(up).toBeCloseTo(0, 0);
    expect(vmg).toBeCloseTo(40 * Math.cos((40 * Math.PI) / 180), 0);
    expect(line('Gain (per Minute)').map(Number)).toEqual([forward, up, vmg].map((v) => Math.round(((v as number) / 2) * 10) / 10));
    // 1 Hz data over two minutes: 121 rows, both boats' five columns.
    const header = rows.findIndex((cells) => cells[0] === 'Time (UTC)');
    expect(rows[header]).toHaveLength(11);
    expect(rows.length - header - 1).toBe(121);
    expect(rows.at(-1)?.[0]).toBe(new Date(E).toISOString());
  });

  it.each<[string, LiveBoatEntry[], string[]]>([
    ['one boat', [boat('Vesper', { from: [0, 0], to: [1, 0] })], ['Gain/loss', 'Select boat to compare to']],
    ['a boat without data', [boat('Vesper', { from: [0, 0], to: [1, 0] }), { boat: { key: 'k', name: 'Tern' } }], ['Gain/loss', 'No data']],
  ])('says why there is no gain/loss with %s', (_name, boats, expected) => {
    const props: LiveDataViewProps = { boats, now: E, visibleDuration: VISIBLE, testRanges: [] };
    expect(table(buildCsv(testExport(props, { start: S, end: E })))).toContainEqual(expected);
  });

  it('tells boats with the same name apart by key, and keeps outside names from being read as formulas', () => {
    const a = entry('Boat_A', 'Twin', [T0], ['=cmd|x'], [[1]]);
    const b = entry('Boat_B', 'Twin', [T0], ['BoatSpeed'], [[2]]);
    const rows = table(buildCsv({ kind: 'Window', boats: [a, b], range: { start: T0, end: T0 }, stepMs: 1000 }));
    expect(rows).toContainEqual(['Boats', 'Twin (Boat_A)', 'Twin (Boat_B)']);
    expect(rows).toContainEqual(['Time (UTC)', 'Twin (Boat_A) =cmd|x', 'Twin (Boat_B) BoatSpeed (kt)']);
  });
});

describe('ranges', () => {
  const beat = { heading: 0, twd: 40, twa: 40 };
  const boats = [boat('Vesper', { ...beat, from: [0, 0], to: [100, 0], until: E + 10_000 }), boat('Halcyon', { ...beat, from: [0, 50], to: [90, 50] })];
  const props: LiveDataViewProps = { boats, now: E + 60_000, visibleDuration: VISIBLE, testRanges: [] };

  it('ends a running test at the boats’ common latest time, as the gain/loss view does', () => {
    expect(testExport(props, { start: S }).range).toEqual({ start: S, end: E + 10_000 });
    expect(testExport(props, { start: S }).gainLoss?.end).toBe(E + 10_000);
  });

  it('exports the visible window up to now', () => {
    const csv = windowExport(props);
    expect(csv.range).toEqual({ start: E, end: E + 60_000 });
    expect(csvFileName(csv)).toBe('window-2024-06-01T12-02-00Z.csv');
  });
});

describe('exportTimeStep', () => {
  const at = (interval: number) => entry('k', 'n', [0, interval, 2 * interval], ['x'], [[1], [1], [1]]);
  it.each<[string, LiveBoatEntry[], number, number]>([
    ['the fastest boat’s interval', [at(1000), at(250)], 60_000, 250],
    ['at least 100 ms', [at(20)], 60_000, 100],
    ['1 s without data', [{ boat: { key: 'k', name: '' } }], 60_000, 1000],
    ['wider for a long range', [at(100)], 2 * 3_600_000, Math.ceil((2 * 3_600_000) / MAX_ROWS)],
  ])('%s', (_name, boats, duration, step) => {
    expect(exportTimeStep(boats, { start: 0, end: duration })).toBe(step);
  });
});

describe('cells', () => {
  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=1+2', "'=1+2"],
    ['-A1', "'-A1"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['+x,y', `"'+x,y"`],
  ])('text %j → %j', (text, cell) => {
    expect(csvText(text)).toBe(cell);
  });

  it.each<[number | undefined, string]>([
    [1.5, '1.5'],
    [-3, '-3'],
    [54.123456789, '54.1234568'],
    [undefined, ''],
    [Number.NaN, ''],
    [Infinity, ''],
  ])('number %s → %j', (value, cell) => {
    expect(csvNumber(value)).toBe(cell);
  });
});
