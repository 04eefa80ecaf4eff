// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { UDPDebugView } from './UDPDebugView';
import type { ParsedUDPMessage } from './udpFormat';
import { appendToUDPMessageLog, formatLoggedRecords, orderedUDPLogKeys, type UDPMessageLog } from './udpMessageLog';

afterEach(cleanup);

const encoder = new TextEncoder();

function datagram(sourceAddress: string, sourcePort: number, destinationPort: number, text: string, records: Record<string, number>, at = 0): ParsedUDPMessage {
  return {
    receivedTimestamp: new Date(Date.UTC(2026, 11, 15, 11, 40, 51, 123) + at),
    records,
    format: 'NMEA',
    rinfo: { sourceAddress, sourcePort, destinationPort },
    message: encoder.encode(text),
  };
}

function logOf(...messages: ParsedUDPMessage[]): UDPMessageLog {
  return messages.reduce<UDPMessageLog>((log, m) => appendToUDPMessageLog(log, m), new Map());
}

describe('UDP message log', () => {
  it('keeps the last 100 datagrams per sender and destination port', () => {
    let log: UDPMessageLog = new Map();
    for (let i = 0; i < 105; i++) log = appendToUDPMessageLog(log, datagram('10.0.0.5', 4000, 10110, `m${i}`, { N: i }));
    log = appendToUDPMessageLog(log, datagram('10.0.0.5', 4000, 2000, 'other port', {}));
    const entry = log.get('10.0.0.5:4000 -> 10110')!;
    expect(entry.messages).toHaveLength(100);
    expect(entry.messages[0]!.records).toEqual({ N: 5 });
    expect(entry.messages[99]!.records).toEqual({ N: 104 });
    expect(log.get('10.0.0.5:4000 -> 2000')!.messages).toHaveLength(1);
  });

  it('orders keys by destination port numerically, then by sender address', () => {
    const log = logOf(
      datagram('10.0.0.9', 1, 10110, '', {}),
      datagram('10.0.0.1', 1, 10110, '', {}),
      datagram('10.0.0.9', 2, 2000, '', {}),
    );
    expect(orderedUDPLogKeys(log)).toEqual(['10.0.0.9:2 -> 2000', '10.0.0.1:1 -> 10110', '10.0.0.9:1 -> 10110']);
  });

  it.each([
    [{ BoatSpeed: 6.5 }, 'BoatSpeed=6.500000'],
    [{ TWS: 12, AWA: -31.25 }, 'AWA=-31.250000, TWS=12.000000'],
    [{ X: Number.NaN }, 'X=NaN'],
    [{ Mode: 'fast' as unknown as number }, 'Mode="fast"'],
  ])('writes %j as %s', (records, text) => {
    expect(formatLoggedRecords(records)).toBe(text);
  });
});

describe('UDPDebugView', () => {
  it('shows both hints for an empty log', () => {
    render(<UDPDebugView messageLog={new Map()} />);
    expect(screen.getByText('No UDP messages received yet')).toBeTruthy();
    expect(screen.getByText('Select a UDP source address')).toBeTruthy();
  });

  it('shows the chosen sender\'s datagrams, one block each, with their values', () => {
    const nmea = '$IIMWV,329.0,R,17.20,N,A*00\r\n$IIVHW,312.4,T,309.2,M,6.50,N,12.04,K*00\r\n';
    const log = logOf(
      datagram('127.0.0.1', 50000, 10110, nmea, { AWA: 329, AWS: 17.2, BoatSpeed: 6.5 }),
      datagram('127.0.0.1', 50000, 10110, '$IIHDT,123.4,T*26', { Heading: 123.4 }, 500),
      datagram('127.0.0.1', 50001, 2000, '$IIHDT,1,T*00', { Heading: 1 }),
    );
    const { container, rerender } = render(<UDPDebugView messageLog={log} />);
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((tab) => tab.textContent)).toEqual(['127.0.0.1:50001 -> 2000', '127.0.0.1:50000 -> 10110']);
    fireEvent.click(tabs[1]!);
    expect(screen.queryByText('Select a UDP source address')).toBeNull();
    const blocks = container.querySelectorAll('.udp-debug-message');
    expect(blocks).toHaveLength(2);
    expect(blocks[0]!.firstElementChild!.textContent).toBe(`2026-12-15T11:40:51.123Z NMEA ${nmea}`);
    expect(blocks[0]!.lastElementChild!.textContent).toBe('AWA=329.000000, AWS=17.200000, BoatSpeed=6.500000');
    expect(blocks[1]!.querySelector('b')!.textContent).toBe('2026-12-15T11:40:51.623Z');

    // A new datagram updates the view and keeps the selection.
    rerender(<UDPDebugView messageLog={appendToUDPMessageLog(log, datagram('127.0.0.1', 50000, 10110, '$IIHDT,2,T*00', { Heading: 2 }))} />);
    expect(container.querySelectorAll('.udp-debug-message')).toHaveLength(3);
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('127.0.0.1:50000 -> 10110');
  });
});
