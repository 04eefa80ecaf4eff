// @vitest-environment jsdom
import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { makeTimeSeriesFromTimestampsRecords, type TimeSeries } from '../data/timeSeries';
import { getBoatColor } from './boatColor';
import type { CellDef } from './cells';
import { LiveNumberView } from './LiveNumberView';
import { currentMetricValue, rangeAverage } from './numberValues';
import type { LiveDataViewProps } from './types';

afterEach(cleanup);

const T0 = Date.UTC(2026, 5, 1, 12, 0, 0);

/** A series from (seconds after T0, values) pairs. */
function series(rows: ReadonlyArray<readonly [number, Record<string, number>]>): TimeSeries {
  return makeTimeSeriesFromTimestampsRecords(rows.map(([s, records]) => ({ receivedTimestamp: T0 + s * 1000, records })))!;
}

describe('currentMetricValue', () => {
  const tws = series([
    [0, { TWS: 10 }],
    [10, { TWS: 12 }],
    [20, { TWS: 14, SOG: 5 }],
    [25, { SOG: 6 }],
  ]);

  it.each([
    ['latest value within the display window, walking back past rows without it', 'TWS', 26, 60, undefined, 14],
    ['a sample exactly at now', 'TWS', 20, 60, undefined, 14],
    ['stale: the latest sample is as old as the display window', 'TWS', 85, 60, undefined, undefined],
    ['stale even with averaging on', 'TWS', 90, 60, 30, undefined],
    ['averaging over the last 10 s', 'TWS', 20, 60, 10, 13],
    ['averaging window with samples only older than it', 'TWS', 31, 60, 5, undefined],
    ['a metric the series lacks', 'AWA', 20, 60, undefined, undefined],
  ])('%s', (_case, metric, nowSeconds, visibleSeconds, averageSeconds, expected) => {
    const value = currentMetricValue(tws, metric, T0 + nowSeconds * 1000, visibleSeconds * 1000, averageSeconds === undefined ? undefined : averageSeconds * 1000);
    expect(value).toBe(expected);
  });

  it('averages bearings and relative angles on the circle', () => {
    const angles = series([
      [0, { TWD: 350, TWA: 170 }],
      [1, { TWD: 10, TWA: -170 }],
    ]);
    expect(currentMetricValue(angles, 'TWD', T0 + 1000, 60_000, 5000)).toBeCloseTo(0, 9);
    expect(Math.abs(currentMetricValue(angles, 'TWA', T0 + 1000, 60_000, 5000)!)).toBeCloseTo(180, 9);
  });

  it('averages a test over its samples with both ends included, nothing without samples', () => {
    expect(rangeAverage(tws, 'TWS', T0, T0 + 10_000)).toBe(11);
    expect(rangeAverage(tws, 'TWS', T0 + 1, T0 + 9_999)).toBeUndefined();
    expect(rangeAverage(undefined, 'TWS', T0, T0 + 10_000)).toBeUndefined();
  });
});

describe('LiveNumberView', () => {
  const boatA = series(Array.from({ length: 61 }, (_, s) => [s, { TWS: s < 30 ? 10 : 20, SOG: 6.25 }] as const));
  const boatB = series(Array.from({ length: 61 }, (_, s) => [s, { TWS: s < 30 ? 11 : 13 }] as const));

  function props(overrides: Partial<LiveDataViewProps>): LiveDataViewProps {
    return {
      boats: [
        { boat: { key: 'a', name: 'A', boatLength: 10 }, timeSeries: boatA },
        { boat: { key: 'b', name: 'B' }, timeSeries: boatB },
      ],
      now: T0 + 60_000,
      visibleDuration: 60_000,
      testRanges: [],
      ...overrides,
    };
  }
  const cell: CellDef = { i: 'c', type: 'number', metric: 'TWS', layout: { x: 0, y: 0, w: 2, h: 1 } };

  it('shows each boat in its colour with the finished tests newest first, and the running test average', () => {
    const view = render(
      <LiveNumberView
        cell={cell}
        width={200}
        height={100}
        liveDataViewProps={props({
          averageDuration: 5000,
          activeTestDuration: 20_000,
          testRanges: [
            { start: T0, end: T0 + 29_000 },
            { start: T0 + 30_000, end: T0 + 40_000 },
            { start: T0 + 40_000 },
          ],
        })}
      />,
    );
    const columns = view.container.querySelectorAll('.veyra-number-column');
    expect([...columns].map((c) => [...c.children].map((e) => e.textContent))).toEqual([
      ['20.0', '20.0', '10.0'],
      ['13.0', '13.0', '11.0'],
    ]);
    expect((columns[1]!.firstElementChild as HTMLElement).style.color).toBe('rgb(255, 127, 0)');
  });

  it('shows SOG for a cell without a metric and "n/a" for a boat without data', () => {
    render(
      <LiveNumberView
        cell={{ ...cell, metric: undefined }}
        width={200}
        height={100}
        liveDataViewProps={props({ boats: [...props({}).boats, { boat: { key: 'c', name: 'C' } }] })}
      />,
    );
    const values = screen.getAllByText(/^(6\.3|n\/a)$/);
    expect(values.map((v) => v.textContent)).toEqual(['6.3', 'n/a', 'n/a']);
    expect(within(values[0]!.parentElement!).getByText('6.3')).toBeTruthy();
  });

  describe('start marks', () => {
    // Other views of this file marked already: the timeline is the page's, shared by every render.
    beforeEach(() => performance.clearMarks());
    afterEach(() => performance.clearMarks());
    const marks = () => performance.getEntriesByType('mark').map((mark) => mark.name);
    const view = (now: number) => <LiveNumberView cell={cell} width={200} height={100} liveDataViewProps={props({ now })} />;

    it('marks the first live number and the frame that draws it, once, and nothing while every boat shows "n/a"', async () => {
      const shown = render(view(T0 + 200_000));
      expect(screen.getAllByText('n/a')).toHaveLength(2);
      expect(marks()).toEqual([]);
      shown.rerender(view(T0 + 60_000));
      expect(marks()).toEqual(['veyra:first-live-number']);
      await new Promise((done) => requestAnimationFrame(done));
      expect(marks()).toEqual(['veyra:first-live-number', 'veyra:first-live-number-frame']);
      shown.rerender(view(T0 + 200_000));
      shown.rerender(view(T0 + 61_000));
      await new Promise((done) => requestAnimationFrame(done));
      expect(marks()).toHaveLength(2);
    });
  });
});

describe('getBoatColor', () => {
  it.each([
    [0, '#08306b'],
    [1, '#ff7f00'],
    [2, '#b15928'],
    [3, 'rgb(124,45,0)'],
    [4, 'rgb(77,0,0)'],
  ])('boat %i', (index, color) => {
    const probe = document.createElement('i');
    probe.style.color = color;
    const expected = probe.style.color;
    probe.style.color = getBoatColor(index);
    expect(probe.style.color).toBe(expected);
  });
});
