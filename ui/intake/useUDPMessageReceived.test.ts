// @vitest-environment jsdom
import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ParsedUDPMessage, UDPAddressInfo, UDPMessageListener } from './udpFormat';
import { useUDPMessageReceived } from './useUDPMessageReceived';

/** A page-wide listener list with the bridge's add/remove contract, and a way to deliver a datagram. */
function listenerList() {
  const listeners: UDPMessageListener[] = [];
  const add = (listener: UDPMessageListener) => {
    listeners.push(listener);
    return () => {
      const i = listeners.indexOf(listener);
      if (i >= 0) listeners.splice(i, 1);
    };
  };
  const rinfo: UDPAddressInfo = { sourceAddress: '10.0.0.5', sourcePort: 5000, destinationPort: 2000 };
  const deliver = (text: string) => {
    for (const listener of [...listeners]) listener(new TextEncoder().encode(text), rinfo, new Date());
  };
  return { listeners, add, deliver };
}

describe('useUDPMessageReceived', () => {
  it('calls the latest callback without restarting the intake or losing parser state', () => {
    const bridge = listenerList();
    const first: ParsedUDPMessage[] = [];
    const second: ParsedUDPMessage[] = [];
    const { rerender } = renderHook(({ callback }) => useUDPMessageReceived(callback, bridge.add), {
      initialProps: { callback: (m: ParsedUDPMessage) => void first.push(m) },
    });
    bridge.deliver('$FRLSN,0,BS*00');
    rerender({ callback: (m: ParsedUDPMessage) => void second.push(m) });
    bridge.deliver('$FRLSV,0,7.1*00');
    bridge.deliver('not a datagram of any format');

    expect(bridge.listeners).toHaveLength(1);
    expect(first.map((m) => m.records)).toEqual([{}]);
    expect(second.map((m) => m.records)).toEqual([{ BoatSpeed: 7.1 }]);
  });

  it('removes its listener on unmount, and starts with fresh parsers when mounted again', () => {
    const bridge = listenerList();
    const received: ParsedUDPMessage[] = [];
    const callback = (m: ParsedUDPMessage) => void received.push(m);
    const first = renderHook(() => useUDPMessageReceived(callback, bridge.add));
    bridge.deliver('$FRLSN,0,BS*00');
    first.unmount();
    expect(bridge.listeners).toHaveLength(0);
    bridge.deliver('$FRLSV,0,7.1*00');

    renderHook(() => useUDPMessageReceived(callback, bridge.add));
    bridge.deliver('$FRLSV,0,7.2*00');
    expect(received.map((m) => m.records)).toEqual([{}, {}]);
  });
});
