// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useState } from 'react';
import { BoatSelectStatic, filterBoats } from './BoatSelectStatic';
import { LiveBoatSourceConfig } from './LiveBoatSourceConfig';
import { liveStatusDetails, liveStatusOf } from './LiveStatusTag';
import { PortsInput, parsePortsText, refusedPortPieces } from './PortsInput';
import type { SelectedBoat, SourceStatus } from './sourceStatus';

afterEach(cleanup);

const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);

describe('LiveStatusTag', () => {
  it.each<[string, number | undefined, boolean, boolean | undefined, string, string]>([
    ['off', NOW, true, true, 'Disabled', '#8F99A8'],
    ['9.999 s old, preferred', NOW - 9999, false, true, 'Preferred', '#238551'],
    ['9.999 s old, not preferred', NOW - 9999, false, false, 'Duvu', '#32A467'],
    ['fresh, no comparison', NOW, false, undefined, 'Duvu', '#238551'],
    ['exactly 10 s old', NOW - 10_000, false, true, 'Delayed', '#C87619'],
    ['12 s old', NOW - 12_000, false, undefined, 'Delayed', '#C87619'],
    ['no data', undefined, false, undefined, 'Waiting', '#CD4246'],
  ])('%s', (_name, last, disabled, preferred, text, color) => {
    expect(liveStatusOf(last, NOW, disabled, preferred)).toEqual({ text, color });
  });

  it('details the age and the latencies that exist', () => {
    expect(liveStatusDetails('Vesper', NOW - 2500, [{ sourceTimestamp: NOW - 2600, receivedTimestamp: NOW - 2500 }], NOW)).toEqual([
      'Vesper',
      'Last Data: 2 sec ago',
      'Source to Client: 0.100 s',
    ]);
    expect(
      liveStatusDetails(undefined, undefined, [{ sourceTimestamp: NOW - 1250, gatewayTimestamp: NOW - 1000, receivedTimestamp: NOW }, { sourceTimestamp: NOW - 70_000, receivedTimestamp: NOW - 60_500 }], NOW),
    ).toEqual(['Last Data: n/a', 'Source to Gateway: 0.250 s', 'Gateway to Client: 1.000 s']);
    expect(liveStatusDetails(undefined, NOW, [{ receivedTimestamp: NOW }], NOW)).toEqual(['Last Data: 0 sec ago', 'No latency information']);
  });
});

describe('PortsInput', () => {
  it.each([
    ['5001, abc, -3, 5000', [5000, 5001]],
    ['', []],
    [' 10110 ,,0, 2000.5', [10110]],
    ['0x10', [16]],
    ['65535, 65536, 1, 1e3', [1, 1000, 65535]],
  ])('reads %j as %j', (text, ports) => {
    expect(parsePortsText(text)).toEqual(ports);
  });

  it.each([
    ['5001, abc, -3, 5000', []],
    ['2000.5, 10110, 70000, 4294967296', ['2000.5', '70000', '4294967296']],
    ['0.5, 65535.0, 1e10', ['0.5', '1e10']],
  ])('refuses the numbers of %j that cannot be ports: %j', (text, refused) => {
    expect(refusedPortPieces(text)).toEqual(refused);
  });

  it('reports the ports only when the field is left', () => {
    const reported: number[][] = [];
    render(<PortsInput ports={[10101]} onPortsChanged={(p) => reported.push(p)} />);
    const field = screen.getByRole('textbox') as HTMLInputElement;
    expect(field.value).toBe('10101');
    fireEvent.change(field, { target: { value: '5001, abc, -3, 5000' } });
    expect(reported).toEqual([]);
    fireEvent.blur(field);
    expect(reported).toEqual([[5000, 5001]]);
    expect(field.value).toBe('5000, 5001');
  });

  it('keeps a text with numbers that cannot be ports, says why and reports nothing until it is mended', () => {
    const reported: number[][] = [];
    render(<PortsInput ports={[10101]} onPortsChanged={(p) => reported.push(p)} />);
    const field = screen.getByRole('textbox') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '10101, 2000.5, 70000' } });
    fireEvent.blur(field);
    expect(reported).toEqual([]);
    expect(field.value).toBe('10101, 2000.5, 70000');
    expect(screen.getByRole('alert').textContent).toBe('Not a port: 2000.5, 70000. Ports are whole numbers from 1 to 65535.');

    fireEvent.change(field, { target: { value: '10101, 2000' } });
    fireEvent.blur(field);
    expect(reported).toEqual([[2000, 10101]]);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

function Harness({
  initial,
  status = new Map(),
  udpAvailable = true,
  onRefreshBoatList,
}: {
  initial: SelectedBoat[];
  status?: Map<string, SourceStatus>;
  udpAvailable?: boolean;
  onRefreshBoatList?: () => void;
}) {
  const [config, setConfig] = useState(initial);
  return (
    <>
      <LiveBoatSourceConfig
        config={config}
        onConfigChanged={setConfig}
        sourceStatus={status}
        onReconnect={() => undefined}
        debugEnabled={false}
        onDebugEnabledChanged={() => undefined}
        defaultPreferredSource="udp"
        onDefaultPreferredSourceChanged={() => undefined}
        udpAvailable={udpAvailable}
        allowOfflineBoat
        onRefreshBoatList={onRefreshBoatList}
        now={NOW}
      />
      <output data-testid="config">{JSON.stringify(config)}</output>
    </>
  );
}

const configOf = () => JSON.parse(screen.getByTestId('config').textContent!) as SelectedBoat[];

describe('LiveBoatSourceConfig', () => {
  it('opens in editing form without boats and adds an offline boat whose UDP road can be switched on with ports', () => {
    render(<Harness initial={[]} />);
    expect(screen.getByText('Add Boat')).toBeTruthy();
    const add = screen.getByRole('button', { name: 'Add Offline Boat' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Offline boat name'), { target: { value: 'Test' } });
    fireEvent.click(add);
    expect(configOf()).toEqual([{ boatKey: 'Boat_OFFLINE_Test', onlineLiveDataEnabled: false, udpEnabled: false, websocketEnabled: true }]);
    expect(screen.getByText('Test')).toBeTruthy();

    fireEvent.click(screen.getByLabelText('Local UDP Data'));
    const ports = screen.getAllByRole('textbox').find((e) => e.classList.contains('bp6-input') && e.closest('.ports-input'))!;
    fireEvent.change(ports, { target: { value: '10110' } });
    fireEvent.blur(ports);
    expect(configOf()[0]).toMatchObject({ udpEnabled: true, ports: [10110] });
    // Out of the editing form the UDP road shows as "Local" with its tag, and a Reconnect button while no data came.
    fireEvent.click(screen.getByRole('button', { name: 'Configure Boats' }));
    expect(screen.getByText('Local')).toBeTruthy();
    expect(screen.getByText('Waiting')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reconnect' })).toBeTruthy();
  });

  it('shows the road tags from the status and hides Reconnect while UDP data is fresh', () => {
    const status = new Map<string, SourceStatus>([['Boat_OFFLINE_A', { lastUdpTimestamp: NOW - 1000, preferredSource: 'udp' }]]);
    render(<Harness initial={[{ boatKey: 'Boat_OFFLINE_A', ports: [5000], udpEnabled: true }]} status={status} />);
    expect(screen.queryByText('Add Boat')).toBeNull();
    expect(screen.getByText('Duvu')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Reconnect' })).toBeNull();
  });

  it('reads the boat list again each time the form opens, for the chooser', () => {
    let refreshes = 0;
    render(<Harness initial={[{ boatKey: 'Boat_OFFLINE_A', ports: [5000], udpEnabled: true }]} onRefreshBoatList={() => refreshes++} />);
    const configure = screen.getByRole('button', { name: 'Configure Boats' });
    fireEvent.click(configure);
    fireEvent.click(configure);
    fireEvent.click(configure);
    expect(refreshes).toBe(2);
  });

  it('offers the gateway WebSocket settings only without UDP listening', () => {
    render(<Harness initial={[{ boatKey: 'Boat_OFFLINE_A', websocketEnabled: true }]} udpAvailable={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'Configure Boats' }));
    expect(screen.queryByLabelText('Local UDP Data')).toBeNull();
    const url = screen.getByPlaceholderText('ws://192.168.1.10:9001/');
    fireEvent.change(url, { target: { value: 'ws://127.0.0.1:9001/' } });
    expect(configOf()[0]!.websocketUrl).toBe('ws://127.0.0.1:9001/');
  });
});

describe('BoatSelectStatic', () => {
  const boats = [
    { key: 'Boat_1', name: 'vesper' },
    { key: 'Boat_2', name: 'Halcyon' },
    { key: 'Boat_3', name: 'Avocet' },
    { key: 'Boat_4', name: '' },
  ];

  it('lists boats sorted by lower-case name, filters ignoring case, and reports the chosen key', async () => {
    const chosen: string[] = [];
    render(<BoatSelectStatic boats={boats} onSelectedBoatKeyChanged={(key) => chosen.push(key)} />);
    fireEvent.click(screen.getByRole('button', { name: /Select Boat…/ }));
    const items = await screen.findAllByRole('menuitem');
    expect(items.map((item) => item.textContent)).toEqual(['Boat_4Other', 'AvocetOther', 'HalcyonOther', 'vesperOther']);
    expect(screen.getByText('Showing 4/4')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Filter...'), { target: { value: 'ALC' } });
    expect(screen.getByText('Showing 1/4')).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem'));
    expect(chosen).toEqual(['Boat_2']);
    expect(filterBoats(boats, 'zzz')).toEqual([]);
  });

  it('says so when nothing matches, and stays shut while disabled', async () => {
    const { unmount } = render(<BoatSelectStatic boats={[]} onSelectedBoatKeyChanged={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: /Select Boat…/ }));
    expect(await screen.findByText('No results.')).toBeTruthy();
    unmount();
    render(<BoatSelectStatic boats={boats} disabled onSelectedBoatKeyChanged={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: /Select Boat…/ }));
    expect(screen.queryByPlaceholderText('Filter...')).toBeNull();
  });
});
