// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { useMemo, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { concat, makeTimeSeriesFromTimestampsRecords, TimeSeriesCursorInterpolated, type TimeSeries } from '../data/timeSeries';
import { useTimeSeriesData, type TimeSeriesData } from '../data/useTimeSeriesData';
import { appStorage } from '../storage/storage';
import type { CellDef } from './cells';
import { columnChanged } from './cellRedraw';
import { LineGraph } from './LineGraph';
import { LiveDataGrid } from './LiveDataGrid';
import type { BoatInfo, LiveBoatEntry, TestRange } from './types';

const T0 = Date.UTC(2026, 5, 1, 12);

function series(rows: ReadonlyArray<readonly [number, Record<string, number>]>): TimeSeries {
  return makeTimeSeriesFromTimestampsRecords(rows.map(([t, records]) => ({ receivedTimestamp: T0 + t, records }))) as TimeSeries;
}

describe('columnChanged', () => {
  const base = series([
    [0, { TWS: 10, BoatSpeed: 6 }],
    [1000, { TWS: 11, BoatSpeed: 6.1 }],
    [2000, { BoatSpeed: 6.2 }],
  ]);
  const appended = (rows: ReadonlyArray<readonly [number, Record<string, number>]>) => concat([base, series(rows)]);
  it.each<[string, TimeSeries | undefined, TimeSeries | undefined, string, boolean]>([
    ['the same series', base, base, 'TWS', false],
    ['a series that appeared', undefined, base, 'TWS', true],
    ['new rows holding the column', base, appended([[3000, { TWS: 12 }]]), 'TWS', true],
    ['new rows without the column', base, appended([[3000, { BoatSpeed: 6.3 }], [4000, { BoatSpeed: 6.4 }]]), 'TWS', false],
    ['a column neither series has', base, appended([[3000, { BoatSpeed: 6.3 }]]), 'TWA', false],
    ['a column that appeared', base, appended([[3000, { TWA: 40 }]]), 'TWA', true],
    ['the last row filled at its own time', base, appended([[2000, { TWS: 12 }]]), 'TWS', true],
    ['a row inserted in the past, without the column', base, appended([[500, { BoatSpeed: 6 }]]), 'TWS', true],
    ['old rows trimmed, nothing new', base, base.slice(1), 'TWS', false],
    ['old rows trimmed, new rows with the column', base, appended([[3000, { TWS: 12 }]]).slice(1), 'TWS', true],
  ])('%s', (_, previous, next, column, expected) => {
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

describe('cells on a redraw', () => {
  /** Appends one record to a boat at the current clock, `ms` after the previous one. */
  function receive(boatKey: string, ms: number, records: Record<string, number>) {
    vi.setSystemTime(Date.now() + ms);
    act(() => data?.appendRecords(boatKey, [{ receivedTimestamp: Date.now(), records }]));
  }

  it('draws again only the cells whose metric got data, and every cell once its clock is due', () => {
    render(<Screen />);
    receive('a', 100, { TWS: 10, BoatSpeed: 6 });
    receive('b', 100, { TWS: 11, BoatSpeed: 6.5 });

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
