// @vitest-environment jsdom
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { useMemo, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appendTimestampRecords, concat, makeTimeSeriesFromTimestampsRecords, TimeSeriesCursorInterpolated, type TimeSeries } from '../data/timeSeries';
import { useTimeSeriesData, type TimeSeriesData } from '../data/useTimeSeriesData';
import { appStorage } from '../storage/storage';
import type { CellDef } from './cells';
import { columnChanged } from './cellRedraw';
import { LineGraph } from './LineGraph';
import { LiveDataGrid } from './LiveDataGrid';
import type { BoatInfo, LiveBoatEntry, TestRange } from './types';

const T0 = Date.UTC(2026, 5, 1, 12);

type Rows = ReadonlyArray<readonly [number, Record<string, number>]>;
const records = (rows: Rows) => rows.map(([t, values]) => ({ receivedTimestamp: T0 + t, records: values }));

function series(rows: Rows): TimeSeries {
  return makeTimeSeriesFromTimestampsRecords(records(rows)) as TimeSeries;
}

describe('columnChanged', () => {
  // Long enough for appends to share its rows (short series are copied): TWS every other second,
  // BoatSpeed every second, up to 99 s. Each case starts from a fresh one, as the holder extends
  // only its newest series.
  const base = () => series(Array.from({ length: 100 }, (_, i): Rows[number] => [i * 1000, i % 2 === 0 ? { TWS: 10 + i / 100, BoatSpeed: 6 } : { BoatSpeed: 6 }]));
  type Pair = [TimeSeries | undefined, TimeSeries | undefined];
  // As the holder does: later rows appended in place, anything else merged.
  const appended = (rows: Rows): Pair => {
    const previous = base();
    return [previous, appendTimestampRecords(previous, records(rows)).series];
  };
  const merged = (rows: Rows): Pair => {
    const previous = base();
    return [previous, concat([previous, series(rows)])];
  };
  const same = (): Pair => {
    const previous = base();
    return [previous, previous];
  };
  const trimmed = ([previous, next]: Pair): Pair => [previous, next?.slice(10)];
  it.each<[string, () => Pair, string, boolean]>([
    ['the same series', same, 'TWS', false],
    ['a series that appeared', () => [undefined, base()], 'TWS', true],
    ['new rows holding the column', () => appended([[100_000, { BoatSpeed: 6.3 }], [101_000, { TWS: 12 }]]), 'TWS', true],
    ['new rows without the column', () => appended([[100_000, { BoatSpeed: 6.3 }], [101_000, { BoatSpeed: 6.4 }]]), 'TWS', false],
    ['a column neither series has', () => appended([[100_000, { BoatSpeed: 6.3 }]]), 'TWA', false],
    ['a column that appeared', () => appended([[100_000, { TWA: 40 }]]), 'TWA', true],
    ['the last row filled at its own time', () => merged([[99_000, { TWS: 12 }]]), 'TWS', true],
    ['an older row filled at its own time, another column', () => merged([[1000, { TWA: 40 }]]), 'TWS', true],
    ['a row inserted in the past, without the column', () => merged([[500, { BoatSpeed: 6 }]]), 'TWS', true],
    ['old rows trimmed, nothing new', () => trimmed(same()), 'TWS', false],
    ['old rows trimmed, new rows without the column', () => trimmed(appended([[100_000, { BoatSpeed: 6.3 }]])), 'TWS', false],
    ['old rows trimmed, new rows with the column', () => trimmed(appended([[100_000, { TWS: 12 }]])), 'TWS', true],
  ])('%s', (_, make, column, expected) => {
    const [previous, next] = make();
    expect(columnChanged(previous, next, column)).toBe(expected);
  });
});

const BOATS: readonly BoatInfo[] = [
  { key: 'a', name: 'Vesper', boatLength: 10, gpsOffset: 0.5 },
  { key: 'b', name: 'Halcyon', boatLength: 11, gpsOffset: 0.5 },
];

const PAGE: CellDef[] = [
  { i: 'chart-tws', type: 'linechart', metric: 'TWS', layout: { x: 0, y: 0, w: 2, h: 2 } },
  { i: 'chart-speed', type: 'linechart', metric: 'BoatSpeed', layout: { x: 2, y: 0, w: 2, h: 2 } },
  { i: 'number-tws', type: 'number', metric: 'TWS', layout: { x: 4, y: 0, w: 2, h: 2 } },
  { i: 'number-speed', type: 'number', metric: 'BoatSpeed', layout: { x: 6, y: 0, w: 2, h: 2 } },
];

let data: TimeSeriesData<BoatInfo> | undefined;

/** The dashboard over a real series holder that processes every append at once. */
function Screen() {
  const [testRanges, setTestRanges] = useState<readonly TestRange[]>([]);
  data = useTimeSeriesData(BOATS, { updateIntervalMs: 0, normalizeBearingsForContinuousDisplay: true });
  const seriesByKey = data.timeSeriesByKey;
  const boats = useMemo<LiveBoatEntry[]>(() => BOATS.map((boat) => ({ boat, timeSeries: seriesByKey.get(boat.key) })), [seriesByKey]);
  return (
    <LiveDataGrid
      liveDataViewProps={{ boats }}
      width={1200}
      availableMetrics={['TWS', 'BoatSpeed']}
      updateIntervalMs={500}
      onUpdateIntervalMsChanged={() => undefined}
      testRanges={testRanges}
      onTestRangesChanged={setTestRanges}
      height={900}
    />
  );
}

beforeEach(() => {
  appStorage.setItem('LiveDataGrid_Grid', JSON.stringify([PAGE]));
  vi.useFakeTimers({ now: T0, toFake: ['Date'] });
});
afterEach(() => {
  cleanup();
  data = undefined;
  appStorage.removeItem('LiveDataGrid_Grid');
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const charts = (container: HTMLElement) => container.querySelectorAll('[data-cell-type="linechart"] .veyra-line-graph');
const numbers = (container: HTMLElement) => [...container.querySelectorAll('[data-cell-type="number"] .veyra-number-value')].map((e) => e.textContent);

describe('a new grid', () => {
  it('draws the numbers first and the charts in the frame after the numbers show data', async () => {
    const { container } = render(<Screen />);
    act(() => data?.appendRecords('a', [{ receivedTimestamp: T0, records: { TWS: 10, BoatSpeed: 6 } }]));
    expect(numbers(container)).toContain('6.0');
    expect(charts(container)).toHaveLength(0);
    await waitFor(() => expect(charts(container)).toHaveLength(2));
  });

  it('draws the charts without data a moment after its first draw', async () => {
    const { container } = render(<Screen />);
    expect(charts(container)).toHaveLength(0);
    await waitFor(() => expect(charts(container)).toHaveLength(2), { timeout: 3000 });
  });
});

describe('cells on a redraw', () => {
  /** Appends one record to a boat at the current clock, `ms` after the previous one. */
  function receive(boatKey: string, ms: number, records: Record<string, number>) {
    vi.setSystemTime(Date.now() + ms);
    act(() => data?.appendRecords(boatKey, [{ receivedTimestamp: Date.now(), records }]));
  }

  it('draws again only the cells whose metric got data, and every cell once its clock is due', async () => {
    const { container } = render(<Screen />);
    // A minute of history per boat: series that short-lived appends extend in place.
    const history = (speed: number) => Array.from({ length: 100 }, (_, i) => ({ receivedTimestamp: T0 - 60_000 + i * 600, records: { TWS: 10, BoatSpeed: speed } }));
    act(() => data?.appendRecords('a', history(6)));
    act(() => data?.appendRecords('b', history(6.5)));
    await waitFor(() => expect(charts(container)).toHaveLength(2));

    // Renders of each cell, counted where the real views read their data: the chart's redraw and
    // the number view's read of its metric at `now` (one per boat).
    const chartRedraws = vi.spyOn(LineGraph.prototype, 'update');
    const numberReads = vi.spyOn(TimeSeriesCursorInterpolated.prototype, 'getColumnValue');
    const counts = () => ({
      charts: chartRedraws.mock.calls.map(([drawn]) => drawn.metric).sort(),
      numbers: numberReads.mock.calls.map(([column]) => column).sort(),
    });

    receive('a', 100, { TWS: 10.5 });
    expect(counts()).toEqual({ charts: ['TWS'], numbers: ['TWS', 'TWS'] });
    receive('b', 100, { BoatSpeed: 6.6 });
    expect(counts()).toEqual({ charts: ['BoatSpeed', 'TWS'], numbers: ['BoatSpeed', 'BoatSpeed', 'TWS', 'TWS'] });

    // A boat's data for a metric no cell shows draws nothing.
    chartRedraws.mockClear();
    numberReads.mockClear();
    receive('a', 100, { TWA: 40 });
    expect(counts()).toEqual({ charts: [], numbers: [] });

    // Values age and windows slide: after the idle redraw interval every cell is drawn again.
    receive('a', 1000, { TWA: 41 });
    expect(counts()).toEqual({ charts: ['BoatSpeed', 'TWS'], numbers: ['BoatSpeed', 'BoatSpeed', 'TWS', 'TWS'] });
  });
});
