// @vitest-environment jsdom
import { ApolloProvider } from '@apollo/client/react';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { DesktopRecordingAPI, RecordingInfo, RecordingOpenFailure, RecordingStatus } from '../bridge/recording';
import type { UDPMessageListener } from '../intake/udpFormat';
import { makeApiClient } from '../online/apiClient';
import { memoryRecordSource } from '../replay/replaySession';
import { recordedSession, SESSION_BOATS, SESSION_START } from '../replay/sessionFixture';
import { DialogServiceProvider } from '../shell/DialogService';
import { appStorage } from '../storage/storage';
import { LiveMultiSource, type LiveStats } from './LiveMultiSource';

beforeAll(() => {
  globalThis.ResizeObserver = class {
    constructor(private readonly callback: ResizeObserverCallback) {}
    observe() {
      this.callback([{ contentRect: { width: 1200, height: 800 } } as ResizeObserverEntry], this as unknown as ResizeObserver);
    }
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(() => {
  cleanup();
  appStorage.clear();
});

const INPUTS = recordedSession({ seconds: 60, rateHz: 5 });
const INFO: RecordingInfo = {
  handle: 7,
  id: '2026-06-01T12-00-00Z',
  name: '2026-06-01T12-00-00Z.vdrec',
  startedAt: SESSION_START,
  firstAt: SESSION_START,
  lastAt: Math.max(...INPUTS.map((input) => input.t)),
  records: INPUTS.length,
  bytes: 1_234_567,
};
const STATUS: RecordingStatus = { enabled: true, recording: true, id: 'now', bytes: 12_345_678, durationMs: 3_723_000, startedAt: SESSION_START, dropped: 0 };

/** The host's recording commands and events over recorded inputs in memory. */
function recordingHost(info: RecordingInfo = INFO) {
  const opened = new Set<(info: RecordingInfo) => void>();
  const failed = new Set<(failure: RecordingOpenFailure) => void>();
  const source = memoryRecordSource(INPUTS, 200);
  const closed: number[] = [];
  const appended: unknown[] = [];
  const api: DesktopRecordingAPI = {
    append: (records) => appended.push(...records),
    getStatus: () => Promise.resolve(STATUS),
    getSettings: () => Promise.resolve({ enabled: true, budgetBytes: 2 ** 31 }),
    setSettings: (settings) => Promise.resolve({ enabled: settings.enabled ?? true, budgetBytes: 2 ** 31 }),
    list: () => Promise.resolve([{ id: INFO.id as string, name: INFO.name, startedAt: SESSION_START, bytes: INFO.bytes, current: false }]),
    open: () => Promise.resolve(info),
    choose: () => Promise.resolve(info),
    read: (_handle, from) => source.read(from),
    close: (handle) => {
      closed.push(handle);
      return Promise.resolve();
    },
    onStatus: () => () => undefined,
    onOpened: (listener) => (opened.add(listener), () => opened.delete(listener)),
    onOpenFailed: (listener) => (failed.add(listener), () => failed.delete(listener)),
  };
  return { api, closed, appended, menuOpened: (i: RecordingInfo) => opened.forEach((l) => l(i)), menuFailed: (f: RecordingOpenFailure) => failed.forEach((l) => l(f)) };
}

function renderScreen(recording: DesktopRecordingAPI) {
  const listeners: UDPMessageListener[] = [];
  const api = {
    setUDPListenPorts: () => undefined,
    addUDPMessageReceivedListener: (listener: UDPMessageListener) => {
      listeners.push(listener);
      return () => listeners.splice(listeners.indexOf(listener), 1);
    },
    recording,
  };
  const { client } = makeApiClient({ httpEndpoint: 'http://127.0.0.1:1/graphql' });
  render(
    <ApolloProvider client={client}>
      <DialogServiceProvider>
        <LiveMultiSource api={api} />
      </DialogServiceProvider>
    </ApolloProvider>,
  );
  const deliver = (text: string) =>
    act(() => listeners.forEach((listener) => listener(new TextEncoder().encode(text), { sourceAddress: '10.0.0.2', sourcePort: 4000, destinationPort: 10111 }, new Date())));
  return { deliver };
}

const stats = () => (window as unknown as { __veyraLiveStats: () => LiveStats }).__veyraLiveStats();
const timeShown = () => document.querySelector('.live-replay-time')?.textContent;

describe('replay mode', () => {
  it('opens a recording from the indicator, plays it while live data goes on, and goes back to live with nothing lost', async () => {
    appStorage.setItem('SelectedBoats', JSON.stringify(SESSION_BOATS));
    const host = recordingHost();
    const { deliver } = renderScreen(host.api);
    const indicator = await screen.findByRole('button', { name: 'REC 12.3 MB · 01:02:03' });
    // The page's share of the recording: the boat setup goes to the host.
    await waitFor(() => expect(host.appended).toContainEqual(expect.objectContaining({ kind: 'config', boats: SESSION_BOATS })));

    deliver('#0,1,6.5*00');
    fireEvent.click(indicator);
    expect(await screen.findByRole('menuitem', { name: /2026-06-01 12:00 UTC/ })).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Open Recording…' }));
    expect(await screen.findByText(/of 2026-06-01T12-00-00Z\.vdrec/)).toBeTruthy();
    expect(screen.getByText('Replay')).toBeTruthy();
    await waitFor(() => expect(timeShown()).toBe('12:00:00 UTC'));
    // The recording's boats in place of the live ones, with no data yet at its first input (the
    // gain/loss cell of a new grid without data draws a second after the numbers).
    await waitFor(() => expect(document.querySelector('.veyra-gainloss-distances')?.textContent).toBe('Distance to Vesper: n/a, n/a'), { timeout: 3000 });

    fireEvent.change(screen.getByRole('combobox', { name: 'Speed' }), { target: { value: '5' } });
    fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    deliver('#0,1,6.6*00');
    await waitFor(() => expect(timeShown()).not.toBe('12:00:00 UTC'), { timeout: 3000 });
    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    await waitFor(() => expect(document.querySelector('.veyra-gainloss-distances')?.textContent).toMatch(/^Distance to Vesper: \d+ m, \d+ m$/));
    expect(stats().udpMessages).toBe(2);

    fireEvent.click(screen.getByRole('button', { name: 'Back to live' }));
    expect(screen.queryByText('Replay')).toBeNull();
    expect(host.closed).toEqual([INFO.handle]);
    // Both live datagrams, the one during the replay included, are in the live series.
    await waitFor(() => expect(stats().storedRows).toBe(2));
    expect(stats().storedBytes).toBeGreaterThan(0);
  });

  it('replays a recording opened from the menu, says where a damaged one stops, and shows why one cannot be opened', async () => {
    const damage = 'The recording is damaged after 12:00:59 UTC (byte 999): checksum mismatch; it replays up to there.';
    const host = recordingHost({ ...INFO, damage });
    renderScreen(host.api);
    act(() => host.menuOpened({ ...INFO, damage }));
    expect(await screen.findByText(new RegExp(damage.replace(/[()]/g, '\\$&')))).toBeTruthy();

    act(() => host.menuFailed({ name: 'future.vdrec', error: 'This recording was made by a newer version of the app (format 9); update the app to open it.' }));
    expect(await screen.findByText('future.vdrec: This recording was made by a newer version of the app (format 9); update the app to open it.')).toBeTruthy();
  });
});
