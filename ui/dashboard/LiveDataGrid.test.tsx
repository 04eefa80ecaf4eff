// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatTimeHm } from '../data/time';
import { TimeSeries } from '../data/timeSeries';
import { appStorage } from '../storage/storage';
import type { CellDef } from './cells';
import type { CsvExport } from './csvExport';
import { LiveDataGrid } from './LiveDataGrid';
import { NumericInputBlur } from './NumericInputBlur';
import type { LiveBoatEntry } from './types';
import type { TestRange } from './testRanges';

const GRID_KEY = 'LiveDataGrid_Grid';

beforeEach(() => {
  for (const key of [GRID_KEY, 'LiveDataDisplayWindowSize', 'LiveDataAverageWindowSize', 'LiveDataDelay', 'LiveDataAutoStop']) appStorage.removeItem(key);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function storedPages(): Array<CellDef[] | null> {
  return JSON.parse(appStorage.getItem(GRID_KEY) ?? 'null') as Array<CellDef[] | null>;
}

const NO_BOATS: readonly LiveBoatEntry[] = [];

function Dashboard({
  width = 1200,
  pageIndex = 0,
  metrics = ['TWS', 'Lat', 'BoatSpeed', 'awa'],
  boats = NO_BOATS,
  clock,
  onExportCsv,
}: {
  width?: number;
  pageIndex?: number;
  metrics?: string[];
  boats?: readonly LiveBoatEntry[];
  clock?: () => number;
  onExportCsv?: (csv: CsvExport) => void;
}) {
  const [interval, setInterval] = useState(500);
  const [testRanges, setTestRanges] = useState<readonly TestRange[]>([]);
  return (
    <>
      <output data-testid="interval">{interval}</output>
      <LiveDataGrid
        liveDataViewProps={{ boats }}
        width={width}
        availableMetrics={metrics}
        pageIndex={pageIndex}
        updateIntervalMs={interval}
        onUpdateIntervalMsChanged={setInterval}
        testRanges={testRanges}
        onTestRangesChanged={setTestRanges}
        height={900}
        clock={clock}
        onExportCsv={onExportCsv}
      />
    </>
  );
}

const titles = (container: HTMLElement) => [...container.querySelectorAll('.veyra-grid-cell-title-text')].map((e) => e.textContent);

describe('LiveDataGrid', () => {
  it('starts with the default page, persists it and edits it with Empty, add, remove, Default and Fit', async () => {
    const user = userEvent.setup();
    const view = render(<Dashboard />);
    expect(titles(view.container)).toEqual(['TWS', 'TWS', 'TWD', 'TWD', 'BoatSpeed', 'TWA', 'Map', 'Gain / Loss']);
    expect(storedPages()).toHaveLength(1);
    expect(storedPages()[0]!.map((c) => [c.layout.x, c.layout.y])).toEqual([[0, 0], [2, 0], [4, 0], [6, 0], [8, 0], [0, 2], [2, 2], [6, 2]]);

    await user.click(screen.getByRole('button', { name: 'Empty' }));
    expect(storedPages()).toEqual([[]]);
    await user.click(screen.getByRole('button', { name: 'Line Chart' }));
    // Position keys are not offered; the rest sorted ignoring case.
    const panel = view.container.querySelector('.veyra-metric-panel') as HTMLElement;
    expect(within(panel).getAllByRole('button').map((b) => b.textContent)).toEqual(['awa', 'BoatSpeed', 'TWS']);
    await user.click(within(panel).getByRole('button', { name: 'TWS' }));
    await user.click(within(panel).getByRole('button', { name: 'awa' }));
    expect(view.container.querySelector('.veyra-metric-panel')).not.toBeNull();
    await user.click(screen.getByRole('button', { name: 'Map' }));
    expect(storedPages()[0]!.map((c) => [c.type, c.metric, c.layout.x, c.layout.y, c.layout.w, c.layout.h])).toEqual([
      ['linechart', 'TWS', 0, 0, 2, 2],
      ['linechart', 'awa', 0, 2, 2, 2],
      ['map', undefined, 0, 4, 4, 4],
    ]);
    await user.click(screen.getByRole('button', { name: 'Line Chart' }));
    expect(view.container.querySelector('.veyra-metric-panel')).toBeNull();

    const removeButtons = screen.getAllByRole('button', { name: 'Remove cell' });
    await user.click(removeButtons[0]!);
    expect(titles(view.container)).toEqual(['awa', 'Map']);

    await user.click(screen.getByRole('button', { name: 'Default' }));
    expect(titles(view.container)).toHaveLength(8);
    await user.click(screen.getByRole('button', { name: 'Fit' }));
    expect(storedPages()[0]!.map((c) => [c.layout.x, c.layout.y])).toEqual([[0, 0], [2, 0], [4, 0], [6, 0], [8, 0], [0, 2], [2, 2], [6, 2]]);
  });

  it('draws a cell whose view failed again when new data arrives', () => {
    /** A series whose cells cannot be read. */
    class CorruptSeries extends TimeSeries {
      readonly length = 1;
      readonly columns = ['TWS'];
      getIndexValue(): number {
        return Date.now() - 1000;
      }
      getColumnValue(): number | undefined {
        throw new Error('Corrupt sample in series');
      }
    }
    const boat = { key: 'Boat_1', name: 'One', boatLength: 10, gpsOffset: 0.5 };
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const view = render(<Dashboard boats={[{ boat, timeSeries: new CorruptSeries() }]} />);
    const failed = () => view.container.querySelectorAll('.veyra-grid-cell .veyra-error-screen').length;
    expect(failed()).toBeGreaterThan(0);
    view.rerender(<Dashboard boats={[{ boat, timeSeries: undefined }]} />);
    expect(failed()).toBe(0);
  });

  it('offers a filter over more than 30 metrics, matching any case, with a clear button', async () => {
    const user = userEvent.setup();
    const metrics = [...Array.from({ length: 30 }, (_, i) => `Load${i}`), 'TWS', 'tws_raw', 'LatBow', 'GPS time'];
    const view = render(<Dashboard metrics={metrics} />);
    await user.click(screen.getByRole('button', { name: 'Number' }));
    const panel = view.container.querySelector('.veyra-metric-panel') as HTMLElement;
    const metricButtons = () => [...panel.querySelectorAll('.veyra-metric-buttons button')].map((b) => b.textContent);
    expect(metricButtons()).toHaveLength(32);
    await user.type(within(panel).getByPlaceholderText('Filter'), 'Tw');
    expect(metricButtons()).toEqual(['TWS', 'tws_raw']);
    await user.click(within(panel).getByRole('button', { name: 'tws_raw' }));
    expect(storedPages()[0]!.at(-1)).toMatchObject({ type: 'number', metric: 'tws_raw', layout: { w: 2, h: 1 } });
    await user.click(within(panel).getByRole('button', { name: 'Clear filter' }));
    expect(metricButtons()).toHaveLength(32);
  });

  it('shows an empty page beyond the stored ones and creates it when a cell is added', async () => {
    const user = userEvent.setup();
    const view = render(<Dashboard pageIndex={3} />);
    expect(titles(view.container)).toEqual([]);
    await user.click(screen.getByRole('button', { name: 'Gain / Loss' }));
    const pages = storedPages();
    expect(pages).toHaveLength(4);
    expect(pages[3]!.map((c) => [c.type, c.layout.x, c.layout.y])).toEqual([['gainloss', 0, 0]]);
  });

  it('falls back to the defaults when stored values are unreadable or make no sense', () => {
    appStorage.setItem(GRID_KEY, '{"broken"');
    appStorage.setItem('LiveDataDisplayWindowSize', '0');
    appStorage.setItem('LiveDataAverageWindowSize', 'abc');
    appStorage.setItem('LiveDataDelay', '-4');
    const view = render(<Dashboard />);
    expect(titles(view.container)).toHaveLength(8);
    expect(screen.getByTitle('Display window').textContent).toBe('60 s');
    expect(screen.getByTitle('Averaging window').textContent).toBe('5 s');
    expect(appStorage.getItem('LiveDataDelay')).toBe('0');
  });

  it('keeps readable stored settings, an averaging window of 0 included', () => {
    appStorage.setItem('LiveDataDisplayWindowSize', '300');
    appStorage.setItem('LiveDataAverageWindowSize', '0');
    render(<Dashboard />);
    expect(screen.getByTitle('Display window').textContent).toBe('5 m');
    expect(screen.getByTitle('Averaging window').textContent).toBe('0 s');
  });

  it('runs a test with auto-stop: Stop Test counts up and the start controls return when it ends', async () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 5, 1, 12, 0, 0), toFake: ['Date'] });
    const user = userEvent.setup();
    const view = render(<Dashboard />);
    await user.click(screen.getByRole('button', { name: 'Auto-stop' }));
    const entries = await screen.findAllByRole('menuitem');
    expect(entries.map((e) => e.textContent)).toEqual([
      'Manual Stop', 'Auto-Stop 00:05', 'Auto-Stop 00:10', 'Auto-Stop 00:30', 'Auto-Stop 01:00', 'Auto-Stop 02:00', 'Auto-Stop 05:00',
    ]);
    await user.click(screen.getByRole('menuitem', { name: 'Auto-Stop 00:30' }));
    expect(appStorage.getItem('LiveDataAutoStop')).toBe('30');
    expect(screen.getByRole('button', { name: 'Clear' }).hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Start Test' }));
    expect(screen.getByRole('button', { name: 'Stop Test (00:00)' })).toBeTruthy();
    vi.setSystemTime(Date.now() + 12_000);
    view.rerender(<Dashboard />);
    expect(screen.getByRole('button', { name: 'Stop Test (00:12)' })).toBeTruthy();
    vi.setSystemTime(Date.now() + 18_000);
    view.rerender(<Dashboard />);
    expect(screen.getByRole('button', { name: 'Start Test' })).toBeTruthy();
    const clear = screen.getByRole('button', { name: 'Clear' });
    expect(clear.hasAttribute('disabled')).toBe(false);
    fireEvent.click(clear);
    expect(screen.getByRole('button', { name: 'Clear' }).hasAttribute('disabled')).toBe(true);
  });

  it('runs tests on the given clock and exports a test or the visible window as CSV', async () => {
    const user = userEvent.setup();
    let replayed = Date.UTC(2025, 2, 3, 9, 15, 0);
    const exported = vi.fn<(csv: CsvExport) => void>();
    const view = render(<Dashboard clock={() => replayed} onExportCsv={exported} />);
    fireEvent.click(screen.getByRole('button', { name: 'Start Test' }));
    replayed += 12_000;
    view.rerender(<Dashboard clock={() => replayed} onExportCsv={exported} />);
    fireEvent.click(screen.getByRole('button', { name: 'Stop Test (00:12)' }));

    await user.click(screen.getByRole('button', { name: 'Export CSV…' }));
    const test = Date.UTC(2025, 2, 3, 9, 15, 0);
    expect((await screen.findAllByRole('menuitem')).map((e) => e.textContent)).toEqual(['Visible window', `Test @ ${formatTimeHm(test)} (00:12)`]);
    await user.click(screen.getByRole('menuitem', { name: /^Test @/ }));
    expect(exported).toHaveBeenLastCalledWith(expect.objectContaining({ kind: 'Test', range: { start: test, end: test + 12_000 } }));
    await user.click(screen.getByRole('button', { name: 'Export CSV…' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Visible window' }));
    expect(exported).toHaveBeenLastCalledWith(expect.objectContaining({ kind: 'Window', range: { start: replayed - 60_000, end: replayed } }));
  });

  it('chooses the display window from long-form entries with the current one ticked', async () => {
    const user = userEvent.setup();
    render(<Dashboard />);
    await user.click(screen.getByTitle('Display window'));
    const options = await screen.findAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['10 seconds', '30 seconds', '60 seconds', '5 minutes', '10 minutes', '15 minutes', '30 minutes']);
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'false', 'true', 'false', 'false', 'false', 'false']);
    expect(screen.queryByPlaceholderText(/filter/i)).toBeNull();
    await user.click(within(screen.getByRole('option', { name: '15 minutes' })).getByText('15 minutes'));
    expect(screen.getByTitle('Display window').textContent).toBe('15 m');
    expect(appStorage.getItem('LiveDataDisplayWindowSize')).toBe('900');
  });

  it('labels the narrow top bar without "Test" and without the window labels', () => {
    render(<Dashboard width={700} />);
    expect(screen.getByRole('button', { name: 'Start' })).toBeTruthy();
    expect(screen.queryByText('Display')).toBeNull();
  });

  it('shows the refresh interval as a rate and sets the interval from a committed rate held within 0.1-20 Hz', async () => {
    const user = userEvent.setup();
    render(<Dashboard />);
    await user.click(screen.getByRole('button', { name: 'Display settings' }));
    const [delay, rate] = await screen.findAllByRole('spinbutton');
    expect((rate as HTMLInputElement).value).toBe('2');
    // Typed text, then [interval, shown text] once the field is left.
    const cases = [
      ['abc', '500', '2'],
      ['4', '250', '4'],
      ['500', '50', '20'],
      ['0.01', '10000', '0.1'],
      ['0', '10000', '0.1'],
      ['-3', '10000', '0.1'],
      ['abc', '10000', '0.1'],
    ] as const;
    for (const [typed, interval, shown] of cases) {
      await user.clear(rate!);
      await user.type(rate!, typed);
      await user.click(delay!);
      expect([typed, screen.getByTestId('interval').textContent, (rate as HTMLInputElement).value]).toEqual([typed, interval, shown]);
    }
  });
});

describe('NumericInputBlur', () => {
  function Field({ onCommit }: { onCommit: (v: number) => void }) {
    return <NumericInputBlur value={5} min={0} max={10} onCommit={onCommit} />;
  }

  it('commits on leaving, falls back to the last valid text, and commits 0 when there was none', async () => {
    const user = userEvent.setup();
    const commits: number[] = [];
    render(
      <>
        <Field onCommit={(v) => commits.push(v)} />
        <button>elsewhere</button>
      </>,
    );
    const input = screen.getByRole('spinbutton') as HTMLInputElement;
    await user.clear(input);
    await user.click(screen.getByRole('button', { name: 'elsewhere' }));
    expect(commits).toEqual([0]);
    expect(input.value).toBe('');
    await user.type(input, '12.50');
    expect(commits).toEqual([0]);
    await user.click(screen.getByRole('button', { name: 'elsewhere' }));
    expect(commits).toEqual([0, 12.5]);
    expect(input.value).toBe('12.5');
    await user.clear(input);
    await user.type(input, '-');
    await user.click(screen.getByRole('button', { name: 'elsewhere' }));
    expect(commits).toEqual([0, 12.5, 12.5]);
    expect(input.value).toBe('12.5');
  });

  it('commits at once from a step button, kept within the range', async () => {
    const commits: number[] = [];
    render(<Field onCommit={(v) => commits.push(v)} />);
    const increment = document.querySelector('.bp6-numeric-input .bp6-button-group button') as HTMLButtonElement;
    await act(async () => {
      fireEvent.mouseDown(increment);
      fireEvent.mouseUp(increment);
      fireEvent.click(increment);
    });
    expect(commits.at(-1)).toBe(6);
  });
});
