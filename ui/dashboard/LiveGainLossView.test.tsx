// @vitest-environment jsdom
import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { formatTimeHm } from '../data/time';
import type { CellDef } from './cells';
import { boat, E, S, VISIBLE } from './gainLossFixture';
import { formatGain, LiveGainLossView } from './LiveGainLossView';
import type { LiveBoatEntry, LiveDataViewProps, TestRange } from './types';

afterEach(cleanup);

const CELL: CellDef = { i: 'g', type: 'gainloss', layout: { x: 0, y: 0, w: 4, h: 2 } };
const beat = { heading: 0, twd: 40, twa: 40 };
// Vesper starts 10 m behind Halcyon, 60 m to its west, and ends 30 m ahead of it.
const vesper = { ...beat, from: [-10, -60], to: [130, -60] } as const;
const VESPER = boat('Vesper', vesper);
const HALCYON = boat('Halcyon', { ...beat, from: [0, 0], to: [100, 0] });

function show(boats: readonly LiveBoatEntry[], testRanges: readonly TestRange[] = [], now = E + 30_000) {
  const props: LiveDataViewProps = { boats, now, visibleDuration: VISIBLE, testRanges };
  return render(<LiveGainLossView cell={CELL} liveDataViewProps={props} width={400} height={200} />);
}

describe('formatGain', () => {
  it.each<[number | undefined, string]>([
    [12.4, '+12 m'],
    [0, '+0 m'],
    [-0.4, '+0 m'],
    [-2.6, '-3 m'],
    [1234.5, '+1,235 m'],
    [undefined, 'n/a'],
    [Number.NaN, 'n/a'],
  ])('%s → %s', (value, text) => {
    expect(formatGain(value)).toBe(text);
  });
});

describe('LiveGainLossView', () => {
  it.each<[string, LiveBoatEntry[]]>([
    ['no boat', []],
    ['one boat', [VESPER]],
  ])('asks for a second boat with %s', (_name, boats) => {
    show(boats, [{ start: S, end: E }]);
    expect(screen.getByText('Select boat to compare to')).toBeTruthy();
    expect(screen.queryByRole('table')).toBeNull();
  });

  it('shows the current distance and asks for a test', () => {
    const { container } = show([VESPER, HALCYON]);
    // 30 s after the end Vesper has gained another (140 − 100) / 4 m: 40 m ahead and 60 m west.
    const distance = Math.round(Math.hypot(40, 60));
    expect(container.querySelector('.veyra-gainloss-distances')?.textContent).toBe(`Distance to Vesper: ${distance} m`);
    expect(screen.getByText('Start test to compare gains')).toBeTruthy();
  });

  it('shows the gain table of a test: totals and per minute', () => {
    show([VESPER, HALCYON], [{ start: S, end: E }]);
    expect(screen.getByText(`Test @ ${formatTimeHm(S)} (02:00)`)).toBeTruthy();
    const table = screen.getByRole('table');
    expect(within(table).getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['', 'Forward', 'Up', 'VMG']);
    const rows = within(table).getAllByRole('row').slice(1);
    const texts = rows.map((row) => [...row.children].map((cell) => cell.textContent));
    // Forward +40 m, windward 0, VMG 40 · cos 40° = 30.6 m; over two minutes.
    expect(texts).toEqual([
      ['Gain (total)', '+40 m', '+0 m', '+31 m'],
      ['Gain (per Minute)', '+20 m', '+0 m', '+15 m'],
    ]);
    expect(screen.getByText(/gains relative to/).textContent).toBe('Vesper gains relative to Halcyon  in Meters');
  });

  it('shows each test newest first, a failing one with its message', () => {
    const downwind = boat('Halcyon', { heading: 0, twd: 40, twa: -120, from: [0, 0], to: [100, 0] });
    show([VESPER, downwind], [{ start: S, end: S + 60_000 }, { start: S + 60_000, end: E + 60_000 }]);
    const tests = [...document.querySelectorAll('.veyra-gainloss-test')].map((t) => t.textContent);
    expect(tests).toEqual([
      `Test @ ${formatTimeHm(S + 60_000)} (02:00)Could not determine position at end of test`,
      `Test @ ${formatTimeHm(S)} (01:00)All boats must point consistently either upwind or downwind at start of test, but TWAs are 40, -120`,
    ]);
  });

  it('shows a reference boat that stopped sending as n/a and keeps its earlier test', () => {
    const stopped = boat('Halcyon', { ...beat, from: [0, 0], to: [100, 0], until: E + 5000 });
    show([boat('Vesper', { ...vesper, until: E + 120_000 }), stopped], [{ start: S, end: E }, { start: E + 10_000 }], E + 120_000);
    expect(screen.getByText('Distance to Vesper: n/a')).toBeTruthy();
    expect(screen.getByText('Could not determine position at start of test')).toBeTruthy();
    expect(screen.getByText('+40 m')).toBeTruthy();
  });

  it('shows a boat without any data as n/a', () => {
    show([VESPER, { boat: { key: 'x', name: 'Empty' } }], [{ start: S, end: E }]);
    expect(screen.getByText('Distance to Vesper: n/a')).toBeTruthy();
    expect(screen.getByText('No data')).toBeTruthy();
  });
});
