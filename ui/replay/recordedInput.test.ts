import { describe, expect, it } from 'vitest';
import { readRecordedInput } from './recordedInput';

const t = 1_780_315_200_000;

describe('readRecordedInput', () => {
  it.each<[string, unknown]>([
    ['udp', { kind: 'udp', t: t + 0.25, src_address: '10.0.0.5', src_port: 50001, dst_port: 10110, bytes_base64: 'AP8=' }],
    ['gateway', { kind: 'gateway', t, boat_key: 'Boat_1', text: '{"records":{}}' }],
    ['online', { kind: 'online', t, boat_key: 'Boat_1', records: [{ sourceTimestamp: t - 2000, receivedTimestamp: '2026-06-01T12:00:00Z', records: { SOG: 5 } }] }],
    ['config', { kind: 'config', t, boats: [{ boatKey: 'Boat_1', ports: [10110], udpEnabled: true }], default_preferred_source: 'online' }],
  ])('reads a %s input as it is', (_kind, value) => {
    expect(readRecordedInput(value)).toEqual(value);
  });

  it.each<[string, unknown]>([
    ['not an object', 'udp'],
    ['null', null],
    ['an unknown kind', { kind: 'tcp', t }],
    ['no time', { kind: 'gateway', boat_key: 'Boat_1', text: '' }],
    ['a time that is not a number', { kind: 'gateway', t: '12:00', boat_key: 'Boat_1', text: '' }],
    ['a port out of range', { kind: 'udp', t, src_address: 'a', src_port: 70000, dst_port: 1, bytes_base64: '' }],
    ['a fractional port', { kind: 'udp', t, src_address: 'a', src_port: 1.5, dst_port: 1, bytes_base64: '' }],
    ['bytes that are not a text', { kind: 'udp', t, src_address: 'a', src_port: 1, dst_port: 1, bytes_base64: [0] }],
    ['an empty boat key', { kind: 'gateway', t, boat_key: '', text: '{}' }],
    ['online records that are not a list', { kind: 'online', t, boat_key: 'b', records: { SOG: 1 } }],
    ['an online record without records', { kind: 'online', t, boat_key: 'b', records: [{ receivedTimestamp: t }] }],
    ['a setup that is not a list', { kind: 'config', t, boats: {}, default_preferred_source: 'udp' }],
    ['an unknown preferred road', { kind: 'config', t, boats: [], default_preferred_source: 'gateway' }],
  ])('refuses %s', (_name, value) => {
    expect(readRecordedInput(value)).toBeUndefined();
  });

  it('keeps only the numbers of an online record, under names that cannot reach the prototype', () => {
    const records = JSON.parse('{"__proto__":{"polluted":1},"constructor":2,"SOG":"5","TWS":12}') as unknown;
    const input = readRecordedInput({ kind: 'online', t, boat_key: 'b', records: [{ receivedTimestamp: t, records }] });
    const read = input?.kind === 'online' ? input.records[0]?.records : undefined;
    expect(read).toEqual({ constructor: 2, TWS: 12 });
    expect(Object.getPrototypeOf(read)).toBe(Object.prototype);
  });
});
