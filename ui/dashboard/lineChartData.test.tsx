// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appendTimestampRecords, concat, makeTimeSeriesFromTimestampsRecords, TimeSeries } from '../data/timeSeries';
import { normalizeTimeSeriesBearingAngles } from '../data/unwrap';
import type { CellDef } from './cells';
import { LinePaths, makeLinePathsStats, valueDomain, valueTickCount, type LinePathsStats } from './lineChartData';
import { LiveLineChartView } from './LiveLineChartView';
import type { LiveDataViewProps } from './types';

afterEach(cleanup);

const T0 = Date.UTC(2026, 5, 1, 12, 0, 0);

function series(rows: ReadonlyArray<readonly [number, Record<string, number>]>): TimeSeries {
  return makeTimeSeriesFromTimestampsRecords(rows.map(([s, records]) => ({ receivedTimestamp: T0 + s * 1000, records })))!;
}

/** Segments as lists of (seconds after T0, value). */
function pairs(segments: number[][]): Array<Array<[number, number]>> {
  return segments.map((flat) => {
    const out: Array<[number, number]> = [];
    for (let i = 0; i < flat.length; i += 2) out.push([(flat[i]! - T0) / 1000, flat[i + 1]!]);
    return out;
  });
}

describe('makeLinePathsStats', () => {
  it('splits segments at gaps over 10 s, keeps the window ends and skips missing values', () => {
    const s = series([
      [0, { TWS: 5 }],
      [10, { TWS: 6 }],
      [21, { TWS: 9 }],
      [22, { SOG: 1 }],
      [30, { TWS: 3 }],
      [31, { TWS: 100 }],
    ]);
    const result = makeLinePathsStats(s, T0, T0 + 30_000, 'TWS');
    expect(pairs(result.segments)).toEqual([
      [[0, 5], [10, 6]],
      [[21, 9], [30, 3]],
    ]);
    expect([result.min, result.max]).toEqual([3, 9]);
  });

  it('gives one empty segment and no statistics for a metric the series lacks', () => {
    expect(makeLinePathsStats(series([[0, { TWS: 5 }]]), T0, T0 + 1000, 'AWA')).toEqual({ segments: [[]] });
  });

  it('draws trailing means over the averaging window, and raw values when the window is shorter than the sample interval', () => {
    const s = series(Array.from({ length: 11 }, (_, i) => [i, { BoatSpeed: i }] as const));
    const averaged = makeLinePathsStats(s, T0 + 5000, T0 + 10_000, 'BoatSpeed', 2000);
    expect(pairs(averaged.segments)[0]!.map(([, v]) => v)).toEqual([4, 5, 6, 7, 8, 9]);
    const sparse = series([[0, { BoatSpeed: 1 }], [10, { BoatSpeed: 3 }], [20, { BoatSpeed: 5 }]]);
    expect(pairs(makeLinePathsStats(sparse, T0, T0 + 20_000, 'BoatSpeed', 5000).segments)).toEqual([[[0, 1], [10, 3], [20, 5]]]);
  });

  it('keeps averaged bearings continuous across north', () => {
    const headings = [350, 354, 358, 2, 6, 10].map((h, i) => [i, { Heading: h }] as const);
    const s = normalizeTimeSeriesBearingAngles(series(headings));
    const values = pairs(makeLinePathsStats(s, T0, T0 + 5000, 'Heading', 1000).segments)[0]!.map(([, v]) => Math.round(v));
    expect(values).toEqual([350, 352, 356, 360, 364, 368]);
  });
});

describe('LinePaths', () => {
  // 5 Hz: TWS wandering around 10, TWD swinging through north (continuous, 320 to 380).
  const record = (s: number) => ({ receivedTimestamp: T0 + Math.round(s * 1000), records: { TWS: 10 + 2 * Math.sin(s / 7) + (Math.round(s * 5) % 3) * 0.1, TWD: 350 + 30 * Math.sin(s / 11) } });
  const records = (from: number, to: number) => Array.from({ length: Math.round((to - from) * 5) }, (_, i) => record(from + i / 5));

  /** One redraw: rows appended (seconds), a merge reaching back, old rows trimmed, then the window (seconds) and averaging. */
  interface Step {
    readonly add?: readonly [number, number];
    readonly mergeAt?: number;
    readonly trimBefore?: number;
    readonly window: readonly [number, number];
    readonly average?: number;
    /** Whether the line is walked anew rather than extended. */
    readonly rebuilt: boolean;
  }
  const slide = (seconds: number, average?: number): Step[] =>
    Array.from({ length: seconds }, (_, i) => ({ add: [60 + i, 61 + i], window: [1 + i, 61 + i], average, rebuilt: false }));

  function expectSameLine(actual: LinePathsStats, expected: LinePathsStats): void {
    expect(actual.segments.map((segment) => segment.length)).toEqual(expected.segments.map((segment) => segment.length));
    actual.segments.forEach((segment, k) => {
      const want = expected.segments[k]!;
      for (let i = 0; i < segment.length; i += 2) {
        expect(segment[i]).toBe(want[i]);
        // Running sums carried over differ from fresh ones in the last bits only.
        expect(segment[i + 1]).toBeCloseTo(want[i + 1]!, 9);
      }
    });
    expect(actual.min).toBeCloseTo(expected.min ?? Number.NaN, 9);
    expect(actual.max).toBeCloseTo(expected.max ?? Number.NaN, 9);
  }

  it.each<[string, string, readonly Step[]]>([
    ['raw values, the window sliding over new rows', 'TWS', slide(12)],
    ['trailing means, the window sliding over new rows', 'TWS', slide(12, 5000)],
    ['trailing bearing means through north', 'TWD', slide(30, 5000)],
    [
      'gaps: a new segment, then the old one leaves the window',
      'TWS',
      [
        { add: [60, 62], window: [2, 62], rebuilt: false },
        { add: [73, 75], window: [15, 75], average: undefined, rebuilt: false },
        { add: [75, 130], window: [70, 130], rebuilt: false },
        { add: [130, 131], window: [71, 131], rebuilt: false },
      ],
    ],
    [
      'old rows trimmed as rows arrive: extended while the rows it needs stay',
      'TWS',
      [
        { add: [60, 61], trimBefore: 10, window: [20, 61], average: 5000, rebuilt: false },
        { add: [61, 63], trimBefore: 30, window: [22, 63], average: 5000, rebuilt: true },
        { add: [63, 64], trimBefore: 31, window: [40, 64], average: 5000, rebuilt: false },
      ],
    ],
    [
      'walked anew: a longer window, other averaging, a merge reaching back, a clock gone back',
      'TWS',
      [
        { add: [60, 61], window: [31, 61], rebuilt: false },
        { add: [61, 62], window: [2, 62], rebuilt: true },
        { add: [62, 63], window: [3, 63], average: 10_000, rebuilt: true },
        { mergeAt: 30.1, window: [3, 63], average: 10_000, rebuilt: true },
        { window: [2, 62], average: 10_000, rebuilt: true },
        { add: [63, 64], window: [4, 64], average: 10_000, rebuilt: false },
      ],
    ],
  ])('%s: extending the line gives the full walk', (_, metric, steps) => {
    let current = appendTimestampRecords(undefined, records(0, 60)).series as TimeSeries;
    const line = new LinePaths();
    line.update(current, T0, T0 + 60_000, metric, steps[0]?.average);
    const walks = vi.spyOn(TimeSeries.prototype, 'getCursorAtOrAfterIndexValue');
    for (const step of steps) {
      if (step.add) current = appendTimestampRecords(current, records(...step.add)).series as TimeSeries;
      if (step.mergeAt !== undefined) current = concat([current, makeTimeSeriesFromTimestampsRecords([record(step.mergeAt)])!]);
      if (step.trimBefore !== undefined) current = current.slice(current.findFirstIndexGreaterThanEqual(T0 + step.trimBefore * 1000));
      const [start, end] = [T0 + step.window[0] * 1000, T0 + step.window[1] * 1000];
      walks.mockClear();
      const extended = line.update(current, start, end, metric, step.average);
      expect(walks.mock.calls.length > 0).toBe(step.rebuilt);
      expectSameLine(extended, makeLinePathsStats(current, start, end, metric, step.average));
    }
  });
});

describe('scale', () => {
  it.each<[string, { min?: number; max?: number }[], number, [number, number] | undefined]>([
    ['5 % of the span below and 17 % above', [{ min: 0, max: 100 }, {}, { min: 20, max: 50 }], 1, [-5, 117]],
    ['a steady value spans ten units of the last digit around it', [{ min: 7, max: 7 }], 1, [6.5, 7.5]],
    ['rounding noise counts as steady', [{ min: 14.4199999999994, max: 14.42000000000007 }], 2, [14.37, 14.47]],
    ['a steady bearing shown without decimals', [{ min: 355, max: 355 }], 0, [350, 360]],
    ['no values', [{}], 1, undefined],
  ])('%s', (_name, ranges, digits, expected) => {
    const domain = valueDomain(ranges.map((range) => ({ segments: [], ...range })), digits);
    if (expected === undefined) expect(domain).toBeUndefined();
    else expected.forEach((bound, i) => expect(domain?.[i]).toBeCloseTo(bound, 9));
  });

  it.each([
    [[0, 1], 1, 12, 10],
    [[0, 100], 0, 12, 12],
    [[14.37, 14.47], 2, 12, 10],
    [[7, 7.000001], 1, 12, 1],
  ] as const)('valueTickCount(%j, %i digits, %i wanted) = %i', (domain, digits, wanted, count) => {
    expect(valueTickCount(domain, digits, wanted)).toBe(count);
  });
});

describe('LiveLineChartView', () => {
  const cell: CellDef = { i: 'c', type: 'linechart', metric: 'TWS', layout: { x: 0, y: 0, w: 2, h: 2 } };
  const flat = series(Array.from({ length: 61 }, (_, i) => [i, { TWS: 7 }] as const));
  const base: LiveDataViewProps = { boats: [], now: T0 + 60_000, visibleDuration: 60_000, testRanges: [] };

  function texts(container: HTMLElement, selector: string): string[] {
    return [...container.querySelectorAll(selector)].map((e) => e.textContent ?? '');
  }

  it('says which boats lack data and draws no value axis or min/max lines', () => {
    const view = render(
      <LiveLineChartView cell={cell} width={300} height={200} liveDataViewProps={{ ...base, boats: [{ boat: { key: 'a', name: 'A' }, timeSeries: series([[0, { SOG: 1 }]]) }, { boat: { key: 'b', name: 'B' }, timeSeries: flat }, { boat: { key: 'c', name: 'C' } }], now: T0 + 200_000 }} />,
    );
    expect(texts(view.container, 'text.no-data')).toEqual(['No TWS/TWS data available within the selected time']);
    expect((view.container.querySelector('g.value-axis') as SVGElement).style.display).toBe('none');
    expect((view.container.querySelector('g.min-max') as SVGElement).style.display).toBe('none');
  });

  it('draws a flat line at mid-height with coinciding min/max, a -60s/-30s/now axis, and updates in place', () => {
    const props = { ...base, boats: [{ boat: { key: 'a', name: 'A' }, timeSeries: flat }] };
    const view = render(<LiveLineChartView cell={cell} width={300} height={200} liveDataViewProps={props} />);
    const svg = view.container.querySelector('svg')!;
    const path = view.container.querySelector('g.lines path')!;
    expect(path.getAttribute('d')).toMatch(/^M50,87.5L/);
    expect(texts(view.container, 'g.min-max text')).toEqual(['Max = 7.0', 'Min = 7.0']);
    expect(texts(view.container, 'g.time-axis .tick text')).toEqual(['-60s', '-30s', 'now']);
    // The window moves, the scale and extremes stay: the line is drawn again, the axes and min/max lines are left as they are.
    const ticks = [...view.container.querySelectorAll('g.value-axis .tick, g.time-axis .tick')];
    const d = path.getAttribute('d');
    view.rerender(<LiveLineChartView cell={cell} width={300} height={200} liveDataViewProps={{ ...props, now: T0 + 61_000 }} />);
    expect(path.getAttribute('d')).not.toBe(d);
    ticks.forEach((tick, i) => expect(view.container.querySelectorAll('g.value-axis .tick, g.time-axis .tick')[i]).toBe(tick));
    // New extremes redraw the value axis and the min/max lines.
    const rising = series(Array.from({ length: 61 }, (_, i) => [i, { TWS: 7 + i / 10 }] as const));
    view.rerender(<LiveLineChartView cell={cell} width={300} height={200} liveDataViewProps={{ ...props, boats: [{ boat: { key: 'a', name: 'A' }, timeSeries: rising }] }} />);
    expect(texts(view.container, 'g.min-max text')).toEqual(['Max = 13.0', 'Min = 7.0']);
    expect(texts(view.container, 'g.value-axis .tick text')).toContain('12.0');
    view.rerender(<LiveLineChartView cell={cell} width={300} height={200} liveDataViewProps={{ ...props, now: T0 + 30_000, activeTestDuration: 20_000 }} />);
    expect(view.container.querySelector('svg')).toBe(svg);
    expect(texts(view.container, 'g.time-axis .tick text')).toEqual(['-20s', '-10s', 'now']);
  });

  it('labels a steady signal with the metric\'s decimals, whatever its rounding noise', () => {
    const noisy = series(Array.from({ length: 61 }, (_, i) => [i, { TWS: 14.42 + (i % 3 === 0 ? 7e-14 : -6e-13) }] as const));
    const view = render(<LiveLineChartView cell={cell} width={300} height={200} liveDataViewProps={{ ...base, boats: [{ boat: { key: 'a', name: 'A' }, timeSeries: noisy }] }} />);
    expect(texts(view.container, 'g.min-max text')).toEqual(['Max = 14.4', 'Min = 14.4']);
    const labels = texts(view.container, 'g.value-axis .tick text');
    expect(labels.length).toBeGreaterThan(1);
    expect(labels.every((label) => /^\d+\.\d$/.test(label))).toBe(true);
    expect(new Set(labels).size).toBe(labels.length);
  });

  it('draws a heading through north as one line with labels read in [0, 360)', () => {
    const turning = normalizeTimeSeriesBearingAngles(series(Array.from({ length: 11 }, (_, i) => [50 + i, { Heading: (355 + i) % 360 }] as const)));
    const view = render(
      <LiveLineChartView cell={{ ...cell, metric: 'Heading' }} width={300} height={300} liveDataViewProps={{ ...base, boats: [{ boat: { key: 'a', name: 'A' }, timeSeries: turning }] }} />,
    );
    expect(view.container.querySelectorAll('g.lines path')[0]!.getAttribute('d')!.match(/M/g)).toHaveLength(1);
    const labels = texts(view.container, 'g.value-axis .tick text');
    expect(labels).toContain('0');
    expect(labels).toContain('355');
    expect(labels.every((l) => Number(l) >= 0 && Number(l) < 360)).toBe(true);
    expect(texts(view.container, 'g.min-max text')).toEqual(['Max = 5', 'Min = 355']);
  });

  it('shades finished tests with each boat average 27 px apart', () => {
    const boats = [0, 1, 2].map((k) => ({
      boat: { key: `b${k}`, name: `B${k}` },
      timeSeries: series(Array.from({ length: 61 }, (_, i) => [i, { TWS: 10 + k + (i >= 20 && i <= 30 ? 1 : 0) }] as const)),
    }));
    const view = render(
      <LiveLineChartView cell={cell} width={300} height={200} liveDataViewProps={{ ...base, boats, testRanges: [{ start: T0 + 20_000, end: T0 + 30_000 }, { start: T0 + 50_000, end: T0 + 70_000 }] }} />,
    );
    const groups = view.container.querySelectorAll('g.test');
    expect(groups).toHaveLength(2);
    const averages = [...groups[0]!.querySelectorAll('text.avg')];
    expect(averages.map((t) => [t.textContent, t.getAttribute('y')])).toEqual([
      ['Avg: 11.0', '10'],
      ['Avg: 12.0', '37'],
      ['Avg: 13.0', '64'],
    ]);
    // The auto-stop test ends after the last sample: shaded, but no averages yet.
    expect(groups[1]!.querySelectorAll('text.avg')).toHaveLength(0);
    expect(groups[1]!.querySelector('rect.shade')!.getAttribute('fill-opacity')).toBe('0.3');
  });
});
