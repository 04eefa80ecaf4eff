import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UDPAddressInfo } from './types';
import { addUDPMessageReceivedListener, processUdpEvent } from './udpListeners';

const removals: (() => void)[] = [];
function add(listener: Parameters<typeof addUDPMessageReceivedListener>[0]): () => void {
  const remove = addUDPMessageReceivedListener(listener);
  removals.push(remove);
  return remove;
}
afterEach(() => {
  while (removals.length) removals.pop()?.();
});

const packet = { bytes_base64: 'AP8=', src_address: '10.0.0.5', src_port: 5000, dst_port: 10110 };
const rinfo: UDPAddressInfo = { sourceAddress: '10.0.0.5', sourcePort: 5000, destinationPort: 10110 };

describe('processUdpEvent', () => {
  it.each([
    ['0x00 0xFF', 'AP8=', [0, 255]],
    ['empty datagram', '', []],
    ['text', 'JElJTVdWLDI3MCxSLDEwLE4sQSoyQQ==', [...new TextEncoder().encode('$IIMWV,270,R,10,N,A*2A')]],
  ])('decodes %s into its bytes with the address record', (_name, base64, bytes) => {
    const listener = vi.fn();
    add(listener);
    processUdpEvent({ ...packet, bytes_base64: base64 });
    expect(listener).toHaveBeenCalledTimes(1);
    const [received, address, date] = listener.mock.calls[0] as [Uint8Array, UDPAddressInfo, Date];
    expect([...received]).toEqual(bytes);
    expect(address).toEqual(rinfo);
    expect(date).toBeInstanceOf(Date);
  });

  it.each([
    ['absent payload', undefined],
    ['null payload', null],
    ['payload without bytes', { src_address: '1.2.3.4', src_port: 1, dst_port: 2 }],
    ['bytes that are not base64', { ...packet, bytes_base64: '@@@' }],
  ])('ignores %s', (_name, payload) => {
    const listener = vi.fn();
    add(listener);
    processUdpEvent(payload as never);
    expect(listener).not.toHaveBeenCalled();
  });

  it.each([
    ['the host receive time when the payload has one', 1_797_397_700_186, 1_797_397_700_186],
    ['the time now without one', undefined, 'now'],
    ['the time now for a receive time that is not a number', '1797397700186', 'now'],
  ] as const)('dates the datagram with %s', (_name, receivedAt, expected) => {
    const listener = vi.fn();
    add(listener);
    const before = Date.now();
    processUdpEvent({ ...packet, received_at_ms: receivedAt as number | undefined });
    const date = (listener.mock.calls[0] as [Uint8Array, UDPAddressInfo, Date])[2];
    if (expected === 'now') expect(date.getTime()).toBeGreaterThanOrEqual(before);
    else expect(date.getTime()).toBe(expected);
  });

  it('calls every listener in the order added, each with its own receive date', () => {
    const calls: string[] = [];
    const dates: Date[] = [];
    add((_b, _r, date) => {
      calls.push('first');
      dates.push(date);
    });
    add((_b, _r, date) => {
      calls.push('second');
      dates.push(date);
    });
    processUdpEvent(packet);
    expect(calls).toEqual(['first', 'second']);
    expect(dates[0]).not.toBe(dates[1]);
  });

  it('keeps delivering to the others when one listener throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const after = vi.fn();
    add(() => {
      throw new Error('listener bug');
    });
    add(after);
    processUdpEvent(packet);
    expect(after).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});

describe('addUDPMessageReceivedListener', () => {
  it('removal takes out the first occurrence of its listener, and nothing once none is left', () => {
    const listener = vi.fn();
    const other = vi.fn();
    const remove = add(listener);
    add(other);
    add(listener);
    remove();
    processUdpEvent(packet);
    expect(listener).toHaveBeenCalledTimes(1);
    remove();
    remove();
    processUdpEvent(packet);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(other).toHaveBeenCalledTimes(2);
  });

  it('a listener that removes itself during delivery does not skip the next one', () => {
    const next = vi.fn();
    const remove = add(() => remove());
    add(next);
    processUdpEvent(packet);
    expect(next).toHaveBeenCalledTimes(1);
  });
});
