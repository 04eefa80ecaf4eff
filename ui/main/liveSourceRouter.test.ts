import { describe, expect, it } from 'vitest';
import type { TimestampRecords } from '../data/timeSeries';
import type { ParsedUDPMessage } from '../intake/udpFormat';
import { LiveSourceRouter } from './liveSourceRouter';
import { buildPortMap, MAX_LATENCY_SAMPLES, updateSourceStatus, updateSourceStatusWithSamples, type DefaultPreferredSource, type SourceStatus } from './sourceStatus';

const T0 = Date.UTC(2026, 11, 15, 12, 0, 0);

function setup(defaultPreferred: DefaultPreferredSource = 'udp') {
  let now = T0;
  const stored: Array<{ key: string; record: TimestampRecords }> = [];
  const router = new LiveSourceRouter({
    appendRecords: (key, records) => records.forEach((record) => stored.push({ key, record })),
    getDefaultPreferredSource: () => defaultPreferred,
    now: () => now,
  });
  const udp = (port: number, sourceTime: number | undefined, records: Record<string, number> = { BoatSpeed: 6.5 }): ParsedUDPMessage => ({
    receivedTimestamp: new Date(now),
    sourceTimestamp: sourceTime === undefined ? undefined : new Date(sourceTime),
    records,
    format: 'Expedition',
    rinfo: { sourceAddress: '127.0.0.1', sourcePort: 40000, destinationPort: port },
    message: new Uint8Array(),
  });
  const online = (key: string, sourceTime: number) =>
    router.handleOnlineRecords(key, [{ sourceTimestamp: new Date(sourceTime).toISOString(), receivedTimestamp: new Date(now).toISOString(), records: { BoatSpeed: 7 } }]);
  return { router, stored, udp, online, advance: (ms: number) => (now += ms), now: () => now };
}

describe('LiveSourceRouter', () => {
  it('routes one datagram to every boat on its destination port, and to no other', () => {
    const { router, stored, udp } = setup();
    router.setPortMap(
      buildPortMap([
        { boatKey: 'Boat_A', ports: [5000], udpEnabled: true },
        { boatKey: 'Boat_B', ports: [5000, 5001], udpEnabled: true },
        { boatKey: 'Boat_C', ports: [5001], udpEnabled: true },
        { boatKey: 'Boat_D', ports: [5000], udpEnabled: false },
      ]),
    );
    router.handleUdpMessage(udp(5000, T0 - 300));
    expect(stored.map((s) => s.key)).toEqual(['Boat_A', 'Boat_B']);
    expect(stored[0]!.record).toEqual({ sourceTimestamp: T0 - 300, receivedTimestamp: T0, records: { BoatSpeed: 6.5 } });
    expect(router.sourceStatus.get('Boat_A')).toMatchObject({ lastUdpTimestamp: T0 - 300, preferredSource: 'udp' });
    expect(router.sourceStatus.has('Boat_C')).toBe(false);
    router.handleUdpMessage(udp(6000, T0));
    expect(stored).toHaveLength(2);
  });

  it('keeps UDP preferred while it is 3 s behind online, switches to online past 10 s, and then stores no UDP', () => {
    const { router, stored, udp, online, advance, now } = setup('udp');
    router.setPortMap(buildPortMap([{ boatKey: 'Boat_A', ports: [5000], udpEnabled: true }]));
    // Before any status exists, the first online record is stored.
    online('Boat_A', now());
    expect(stored).toHaveLength(1);
    router.handleUdpMessage(udp(5000, now() - 3000));
    expect(router.sourceStatus.get('Boat_A')!.preferredSource).toBe('udp');
    advance(1000);
    online('Boat_A', now());
    expect(stored.filter((s) => s.record.records.BoatSpeed === 7)).toHaveLength(1); // UDP preferred: online not stored

    // UDP stalls: its data falls 11 s behind online; the next online record switches.
    advance(11_000);
    online('Boat_A', now());
    expect(router.sourceStatus.get('Boat_A')!.preferredSource).toBe('online');
    const before = stored.length;
    router.handleUdpMessage(udp(5000, now() - 11_000));
    expect(stored).toHaveLength(before);
    expect(router.sourceStatus.get('Boat_A')!.preferredSource).toBe('online');
  });

  it('stores gateway WebSocket records whatever road is preferred, dated by their receive time', () => {
    const { router, stored, online, now } = setup('udp');
    online('Boat_A', now());
    router.handleWebsocketRecord('Boat_A', { sourceTimestamp: new Date(now() - 100), receivedTimestamp: new Date(now() - 20), records: { TWS: 12 } });
    expect(stored.map((s) => s.record.records)).toEqual([{ BoatSpeed: 7 }, { TWS: 12 }]);
    expect(stored[1]!.record.receivedTimestamp).toBe(now() - 20);
    expect(router.sourceStatus.get('Boat_A')).toMatchObject({ preferredSource: 'online', lastWebsocketTimestamp: now() - 100 });
  });

  it('stores the records of an online delivery but stops its status update at a time outside 2000-2200', () => {
    const { router, stored, now } = setup();
    router.handleOnlineRecords('Boat_A', [
      { sourceTimestamp: new Date(now() - 500).toISOString(), receivedTimestamp: new Date(now()).toISOString(), records: { A: 1 } },
      { sourceTimestamp: '1999-12-31T23:59:59Z', receivedTimestamp: new Date(now()).toISOString(), records: { A: 2 } },
    ]);
    expect(stored).toHaveLength(2);
    expect(router.sourceStatus.get('Boat_A')!.onlineLatency).toHaveLength(1);
  });

  it('treats an invalid source date of a datagram as absent', () => {
    const { router, stored, now } = setup();
    router.setPortMap(buildPortMap([{ boatKey: 'Boat_A', ports: [5000], udpEnabled: true }]));
    router.handleUdpMessage({
      receivedTimestamp: new Date(now()),
      sourceTimestamp: new Date(Number.NaN),
      records: { A: 1 },
      format: 'JsonLegacy',
      rinfo: { sourceAddress: '127.0.0.1', sourcePort: 1, destinationPort: 5000 },
      message: new Uint8Array(),
    });
    expect(stored[0]!.record.sourceTimestamp).toBeUndefined();
    expect(router.sourceStatus.get('Boat_A')!.lastUdpTimestamp).toBe(now());
  });

  // The router keeps the latency lists in place; what it hands out must equal the status values
  // of one update per record, and a status read earlier must not change afterwards.
  it('reports the statuses one update per record gives, through a flood, a cut and online records, and never changes one handed out', () => {
    const { router, udp, online, advance, now } = setup('online');
    router.setPortMap(buildPortMap([{ boatKey: 'Boat_A', ports: [5000], udpEnabled: true }]));
    let expected: SourceStatus | undefined;
    const datagram = (sourceTime: number) => {
      router.handleUdpMessage(udp(5000, sourceTime));
      expected = updateSourceStatus(expected, 'udp', { sourceTimestamp: sourceTime, receivedTimestamp: now() }, 'online', now());
    };
    for (let i = 0; i < MAX_LATENCY_SAMPLES + 50; i++) {
      datagram(now() - 200);
      advance(10);
    }
    const early = router.sourceStatus.get('Boat_A');
    const earlyList = early?.udpLatency?.slice();
    expect(early).toEqual(expected);
    // Online records between datagrams, then a pause long enough for the list to be cut.
    online('Boat_A', now() - 20_000);
    expected = updateSourceStatusWithSamples(expected, 'online', [{ sourceTimestamp: now() - 20_000, receivedTimestamp: now() }], 'online', now());
    advance(70_000);
    for (let i = 0; i < 30; i++) {
      datagram(i === 10 ? now() - 90_000 : now() - 100);
      advance(40);
      if (i % 7 === 0) expect(router.sourceStatus.get('Boat_A')).toEqual(expected);
    }
    expect(router.sourceStatus.get('Boat_A')).toEqual(expected);
    expect(router.sourceStatus.get('Boat_A')!.udpLatency).toHaveLength(30);
    expect(early?.udpLatency).toEqual(earlyList);
  });
});
