// @vitest-environment jsdom
import { ApolloClient, ApolloLink, Observable } from '@apollo/client/core';
import { ApolloProvider } from '@apollo/client/react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { UDPMessageListener } from '../intake/udpFormat';
import { makeApiClient, makeCache } from '../online/apiClient';
import { appStorage } from '../storage/storage';
import { LiveMultiSource, type LiveStats } from './LiveMultiSource';

beforeAll(() => {
  // jsdom lays nothing out: every observed element measures 1200 x 800.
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

/** The page-side contract of the host bridge: a port list sink and a datagram listener list. */
function hostContract() {
  const sent: number[][] = [];
  const listeners: UDPMessageListener[] = [];
  return {
    sent,
    api: {
      setUDPListenPorts: (ports: readonly number[]) => sent.push([...ports]),
      addUDPMessageReceivedListener: (listener: UDPMessageListener) => {
        listeners.push(listener);
        return () => listeners.splice(listeners.indexOf(listener), 1);
      },
    },
    deliver(port: number, text: string) {
      for (const listener of [...listeners]) listener(new TextEncoder().encode(text), { sourceAddress: '10.0.0.2', sourcePort: 4000, destinationPort: port }, new Date());
    },
  };
}

/** The screen with an API client whose service is not running (refused at once on loopback). */
function renderScreen(api: ReturnType<typeof hostContract>['api']) {
  const { client } = makeApiClient({ httpEndpoint: 'http://127.0.0.1:1/graphql' });
  return render(
    <ApolloProvider client={client}>
      <LiveMultiSource api={api} />
    </ApolloProvider>,
  );
}

const stats = () => (window as unknown as { __veyraLiveStats: () => LiveStats }).__veyraLiveStats();

describe('LiveMultiSource', () => {
  it('sends the ports on content changes and on reconnect, routes datagrams to every boat on the port, and titles the window', async () => {
    appStorage.setItem(
      'SelectedBoats',
      JSON.stringify([
        { boatKey: 'Boat_OFFLINE_A', ports: [5000], udpEnabled: true },
        { boatKey: 'Boat_OFFLINE_B', ports: [5000], udpEnabled: true },
        { boatKey: 'Boat_OFFLINE_C', ports: [6000], udpEnabled: false },
      ]),
    );
    const host = hostContract();
    renderScreen(host.api);
    expect(host.sent).toEqual([[5000]]);
    expect(document.title).toBe('A, B, C - Veyra Duvu');

    act(() => host.deliver(5000, '#0,1,6.5,2,-31*00'));
    expect(stats()).toMatchObject({ udpMessages: 1, appendedRecords: 2 });
    act(() => host.deliver(6000, '#0,1,6.5*00'));
    expect(stats()).toMatchObject({ udpMessages: 2, appendedRecords: 2 });

    fireEvent.click(screen.getByRole('button', { name: 'Configure Boats' }));
    const rowC = document.querySelector('.live-boat-row[data-boat-key="Boat_OFFLINE_C"]') as HTMLElement;
    // A change that leaves the port map alone sends nothing.
    fireEvent.click(within(rowC).getByLabelText('Online Data'));
    expect(host.sent).toHaveLength(1);
    fireEvent.click(within(rowC).getByLabelText('Local UDP Data'));
    expect(host.sent).toEqual([[5000], [5000, 6000]]);
    // C has had no data: its Reconnect re-sends the same list.
    fireEvent.click(within(rowC).getByRole('button', { name: 'Reconnect' }));
    expect(host.sent).toEqual([[5000], [5000, 6000], [5000, 6000]]);
  });

  it('asks the host to listen before it asks the service anything, so that the first datagrams are on their way meanwhile', () => {
    appStorage.setItem('SelectedBoats', JSON.stringify([{ boatKey: 'Boat_OFFLINE_A', ports: [5000], udpEnabled: true }]));
    const asked: string[] = [];
    // A service that takes every request and never answers.
    const link = new ApolloLink((operation) => {
      asked.push(operation.operationName);
      return new Observable(() => undefined);
    });
    const host = hostContract();
    const setUDPListenPorts = (ports: readonly number[]) => {
      asked.push(`listen ${ports.join(',')}`);
      host.api.setUDPListenPorts(ports);
    };
    render(
      <ApolloProvider client={new ApolloClient({ link, cache: makeCache() })}>
        <LiveMultiSource api={{ ...host.api, setUDPListenPorts }} />
      </ApolloProvider>,
    );
    expect(asked[0]).toBe('listen 5000');
    expect(asked.length).toBeGreaterThan(1);
  });

  it('keeps the last datagrams per sender in the raw UDP log while it is on, and drops it on Close', () => {
    appStorage.setItem('SelectedBoats', JSON.stringify([{ boatKey: 'Boat_OFFLINE_A', ports: [5000], udpEnabled: true }]));
    const host = hostContract();
    renderScreen(host.api);
    act(() => host.deliver(5000, '#0,1,1.0*00'));
    fireEvent.click(screen.getByRole('button', { name: 'Configure Boats' }));
    fireEvent.click(screen.getByLabelText('View Raw UDP Data'));
    expect(screen.getByText('No UDP messages received yet')).toBeTruthy();
    act(() => host.deliver(5000, '#0,1,6.5*00'));
    act(() => host.deliver(5000, 'garbage'));
    fireEvent.click(screen.getByRole('tab', { name: '10.0.0.2:4000 -> 5000' }));
    expect(document.querySelectorAll('.udp-debug-message')).toHaveLength(1);
    expect(screen.getByText('BoatSpeed=6.500000')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(document.querySelector('.udp-debug-view')).toBeNull();
  });

  it('keeps the test ranges, a running test included, while the raw UDP log replaces the dashboard', () => {
    appStorage.setItem('SelectedBoats', JSON.stringify([{ boatKey: 'Boat_OFFLINE_A', ports: [5000], udpEnabled: true }]));
    renderScreen(hostContract().api);
    const openAndCloseLog = () => {
      fireEvent.click(screen.getByRole('button', { name: 'Configure Boats' }));
      fireEvent.click(screen.getByLabelText('View Raw UDP Data'));
      expect(document.querySelector('.veyra-dashboard')).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    };
    fireEvent.click(screen.getByRole('button', { name: 'Start Test' }));
    fireEvent.click(screen.getByRole('button', { name: /^Stop Test/ }));
    openAndCloseLog();
    expect(screen.getByRole('button', { name: 'Clear' }).hasAttribute('disabled')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Start Test' }));
    openAndCloseLog();
    expect(screen.getByRole('button', { name: /^Stop Test \(00:0\d\)$/ })).toBeTruthy();
  });

  it('holds a stored refresh interval within 0.1-20 Hz', async () => {
    appStorage.setItem('LiveDataUpdateIntervalMs', '100000');
    renderScreen(hostContract().api);
    fireEvent.click(screen.getByRole('button', { name: 'Display settings' }));
    const [, rate] = await screen.findAllByRole('spinbutton');
    expect((rate as HTMLInputElement).value).toBe('0.1');
  });
});
