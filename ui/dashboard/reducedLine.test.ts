import { describe, expect, it } from 'vitest';
import { appendTimestampRecords, type TimeSeries } from '../data/timeSeries';
import { LinePaths, makeLinePathsStats } from './lineChartData';
import { groupSpan, ReducedLine } from './reducedLine';

const identity = (v: number) => v;

describe('ReducedLine', () => {
  // Groups one unit wide: a window of 100 units over 100 pixels.
  it.each([
    ['one point', [[0.2, 5]], 'M0.2,5'],
    ['points in separate groups', [[0, 1, 1.5, 2, 2.5, 3]], 'M0,1L1.5,2L2.5,3'],
    ['a dense group reduced to first, extremes in order, last', [[0, 5, 0.1, 9, 0.2, 1, 0.3, 4, 0.4, 6, 1, 2]], 'M0,5L0.1,9L0.2,1L0.4,6L1,2'],
    ['a falling group whose last point is its minimum', [[3, 9, 3.2, 5, 3.4, 1]], 'M3,9L3.4,1'],
    ['each segment starts a new path', [[0, 1, 0.5, 2], [20, 3, 20.5, 4]], 'M0,1L0.5,2M20,3L20.5,4'],
  ])('%s', (_case, segments, d) => {
    const line = new ReducedLine();
    line.update(segments, 0, 100, 100);
    expect(line.path(identity, identity)).toBe(d);
  });

  it('spans the largest quarter power of two of milliseconds per pixel', () => {
    expect(groupSpan(0, 60_000, 50)).toBe(1024);
    expect(groupSpan(0, 60_000, 60)).toBe(2 ** 9.75);
    expect(groupSpan(0, 0, 100)).toBe(1);
  });

  const T0 = Date.UTC(2026, 5, 1, 12, 0, 0);
  // 25 Hz of wind speed, with a 15 s gap after 40 s: many samples per pixel, and two segments.
  const records = (from: number, to: number) =>
    Array.from({ length: Math.round((to - from) * 25) }, (_, i) => from + i / 25)
      .filter((s) => s < 40 || s >= 55)
      .map((s) => ({ receivedTimestamp: T0 + Math.round(s * 1000), records: { TWS: 10 + 2 * Math.sin(s / 3) + ((Math.round(s * 25) * 7) % 5) * 0.1 } }));
  const x = (t: number) => (t - T0) / 100;
  const y = (v: number) => 200 - v * 10;

  /** One redraw: rows appended up to (seconds), the window (seconds), its width, its averaging. */
  interface Step {
    readonly addTo?: number;
    readonly window: readonly [number, number];
    readonly width: number;
    readonly average?: number;
  }
  const slide = (from: number, count: number, step: number, width = 50): Step[] =>
    Array.from({ length: count }, (_, i) => ({ addTo: from + (i + 1) * step, window: [from + (i + 1) * step - 60, from + (i + 1) * step], width }));

  it.each<[string, readonly Step[]]>([
    ['a window sliding in half seconds over new rows, the gap entering and leaving it', slide(30, 150, 0.5)],
    ['a window sliding by odd steps', slide(30, 25, 1.37)],
    [
      'drawn anew: another width, averaging, a longer window, then sliding again',
      [...slide(30, 4, 0.5), { addTo: 33, window: [-27, 33], width: 80 }, { window: [-27, 33], width: 80, average: 2000 }, { window: [-47, 33], width: 80, average: 2000 }, ...slide(33, 6, 0.5, 80).map((step) => ({ ...step, average: 2000 }))],
    ],
  ])('%s: the kept line draws as the line reduced afresh from the oldest group it keeps', (_, steps) => {
    let series = appendTimestampRecords(undefined, records(0, 30)).series as TimeSeries;
    let added = 30;
    const lines = new LinePaths();
    const reduced = new ReducedLine();
    let previous: { segments: unknown; span: number } | undefined;
    let reducedFrom = Number.NEGATIVE_INFINITY;
    for (const step of [{ window: [-30, 30], width: 50 } as Step, ...steps]) {
      if (step.addTo !== undefined) {
        const batch = records(added, step.addTo);
        if (batch.length > 0) series = appendTimestampRecords(series, batch).series as TimeSeries;
        added = step.addTo;
      }
      const [start, end] = [T0 + step.window[0] * 1000, T0 + step.window[1] * 1000];
      const { segments } = lines.update(series, start, end, 'TWS', step.average);
      const span = groupSpan(start, end, step.width);
      // Started afresh (a new line or span), the line holds the samples from the window's start on.
      if (previous?.segments !== segments || previous.span !== span) reducedFrom = start;
      previous = { segments, span };
      reduced.update(segments, start, end, step.width);

      const from = Math.max(reducedFrom, Math.floor(start / span) * span);
      const fresh = new ReducedLine();
      fresh.update(makeLinePathsStats(series, from, end, 'TWS', step.average).segments, start, end, step.width);
      const d = reduced.path(x, y);
      expect(d).toBe(fresh.path(x, y));
      // At most four points per group.
      expect(d.match(/[ML]/g)!.length).toBeLessThanOrEqual(4 * ((end - from) / span + 2));
    }
  });
});
