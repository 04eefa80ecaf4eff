import { describe, expect, it } from 'vitest';
import {
  averageLatency,
  buildPortMap,
  limitLatencyHistory,
  listenPorts,
  MAX_LATENCY_SAMPLES,
  nextBoatPort,
  portMapSignature,
  readSelectedBoats,
  resolvePreferredSource,
  updateSourceStatus,
  updateSourceStatusWithSamples,
  type LatencySample,
  type PreferredSource,
  type SourceStatus,
} from './sourceStatus';

const T = Date.UTC(2026, 11, 15, 12, 0, 0);

describe('resolvePreferredSource', () => {
  // d = default road's time − other road's time
  it.each<[string, 'udp' | 'online', number, PreferredSource | undefined, PreferredSource]>([
    ['udp level with online', 'udp', 0, undefined, 'udp'],
    ['udp 4.999 s behind', 'udp', -4999, 'online', 'udp'],
    ['udp exactly 5 s behind keeps online', 'udp', -5000, 'online', 'online'],
    ['udp exactly 5 s behind keeps udp', 'udp', -5000, 'udp', 'udp'],
    ['udp 7 s behind without a previous choice', 'udp', -7000, undefined, 'udp'],
    ['udp exactly 10 s behind keeps udp', 'udp', -10_000, 'udp', 'udp'],
    ['udp 10.001 s behind', 'udp', -10_001, 'udp', 'online'],
    ['online default, level', 'online', 0, 'udp', 'online'],
    ['online default, 9 s behind keeps online', 'online', -9000, 'online', 'online'],
    ['online default, 9 s behind keeps udp', 'online', -9000, 'udp', 'udp'],
    ['online default, 10.001 s behind', 'online', -10_001, 'online', 'udp'],
  ])('%s', (_name, defaultPreferred, d, previous, expected) => {
    const own = T + d;
    const status =
      defaultPreferred === 'udp'
        ? { lastUdpTimestamp: own, lastOnlineTimestamp: T, preferredSource: previous }
        : { lastOnlineTimestamp: own, lastUdpTimestamp: T, preferredSource: previous };
    expect(resolvePreferredSource(status, defaultPreferred).preferredSource).toBe(expected);
  });

  it.each<[string, object, PreferredSource | undefined]>([
    ['only online', { lastOnlineTimestamp: T }, 'online'],
    ['only udp', { lastUdpTimestamp: T }, 'udp'],
    ['only websocket', { lastWebsocketTimestamp: T }, 'websocket'],
    ['online and websocket', { lastOnlineTimestamp: T, lastWebsocketTimestamp: T }, 'online'],
    ['nothing', {}, undefined],
  ])('with %s', (_name, status, expected) => {
    expect(resolvePreferredSource(status).preferredSource).toBe(expected);
  });

  it('takes the last time from the latest of the last ten samples, and keeps it without samples', () => {
    const samples = Array.from({ length: 12 }, (_, i) => ({ receivedTimestamp: T + i, sourceTimestamp: i === 0 ? T + 1e6 : T + i * 10 }));
    const resolved = resolvePreferredSource({ udpLatency: samples, lastUdpTimestamp: 5, lastOnlineTimestamp: 7, onlineLatency: [] });
    expect(resolved.lastUdpTimestamp).toBe(T + 110); // the early outlier is not among the last ten
    expect(resolved.lastOnlineTimestamp).toBe(7);
    expect(resolved.udpLatency).toBe(samples);
  });
});

describe('status updates and latencies', () => {
  it('cuts only the delivering road to the last minute', () => {
    let status = updateSourceStatus(undefined, 'online', { receivedTimestamp: T - 70_000 }, 'udp', T - 70_000);
    status = updateSourceStatus(status, 'udp', { receivedTimestamp: T - 65_000 }, 'udp', T - 65_000);
    status = updateSourceStatus(status, 'udp', { sourceTimestamp: T - 200, receivedTimestamp: T }, 'udp', T);
    expect(status.udpLatency).toEqual([{ sourceTimestamp: T - 200, receivedTimestamp: T }]);
    expect(status.onlineLatency).toHaveLength(1);
    expect(status.lastUdpTimestamp).toBe(T - 200);
    expect(limitLatencyHistory([{ receivedTimestamp: T - 60_000 }, { receivedTimestamp: T - 59_999 }], 60_000, T)).toHaveLength(1);
  });

  it('never changes a status already handed out, and cuts a road to the last minute about once a second', () => {
    let status = updateSourceStatus(undefined, 'udp', { receivedTimestamp: T }, 'udp', T);
    const first = status;
    const firstList = status.udpLatency;
    for (let t = T + 100; t <= T + 60_900; t += 100) status = updateSourceStatus(status, 'udp', { receivedTimestamp: t }, 'udp', t);
    expect(first.udpLatency).toBe(firstList);
    expect(firstList).toEqual([{ receivedTimestamp: T }]);
    // Still within the second of slack: nothing cut yet.
    expect(status.udpLatency).toHaveLength(610);
    const beforeCut = status.udpLatency;
    status = updateSourceStatus(status, 'udp', { receivedTimestamp: T + 61_010 }, 'udp', T + 61_010);
    expect(status.udpLatency![0]!.receivedTimestamp).toBe(T + 1100);
    expect(beforeCut).toHaveLength(610);
  });

  it('keeps the newest samples of a flooding road only', () => {
    let status: SourceStatus | undefined;
    for (let i = 0; i < MAX_LATENCY_SAMPLES + 300; i++) status = updateSourceStatus(status, 'udp', { receivedTimestamp: T + i / 10 }, 'udp', T + i / 10);
    expect(status!.udpLatency).toHaveLength(MAX_LATENCY_SAMPLES);
    expect(status!.udpLatency!.at(-1)!.receivedTimestamp).toBe(T + (MAX_LATENCY_SAMPLES + 299) / 10);
  });

  // A delivery of many samples (a resent history) ends as the samples one by one would.
  it.each<[string, SourceStatus | undefined, LatencySample[]]>([
    ['first samples of a road', undefined, [{ sourceTimestamp: T - 10, receivedTimestamp: T }, { sourceTimestamp: T - 5, receivedTimestamp: T }]],
    [
      'more samples than a road keeps, after a full list',
      { udpLatency: Array.from({ length: MAX_LATENCY_SAMPLES }, (_, i) => ({ receivedTimestamp: T - 1000 + i / 10 })) },
      Array.from({ length: MAX_LATENCY_SAMPLES + 7 }, (_, i) => ({ sourceTimestamp: T - 9000 + i, receivedTimestamp: T })),
    ],
    [
      'a list due for its cut, and old samples among the new ones',
      { udpLatency: [{ receivedTimestamp: T - 70_000 }, { receivedTimestamp: T - 30_000 }] },
      [{ receivedTimestamp: T }, { receivedTimestamp: T - 80_000 }, { receivedTimestamp: T }, { receivedTimestamp: T - 62_000 }, { receivedTimestamp: T }],
    ],
    [
      // Resent history from 12 s behind UDP hands the preference over and, catching up into the
      // band between the thresholds, keeps it there.
      'a preference that changes between samples',
      { lastUdpTimestamp: T, udpLatency: [{ sourceTimestamp: T, receivedTimestamp: T }], preferredSource: 'online' },
      [T - 3000, ...Array.from<number>({ length: 10 }).fill(T - 12_000), ...Array.from<number>({ length: 12 }).fill(T - 7000)].map((time) => ({ sourceTimestamp: time, receivedTimestamp: T })),
    ],
  ])('a delivery at once: %s', (_, status, samples) => {
    for (const road of ['online', 'udp'] as const) {
      let oneByOne = status;
      for (const sample of samples) oneByOne = updateSourceStatus(oneByOne, road, sample, 'online', T);
      expect(updateSourceStatusWithSamples(status, road, samples, 'online', T)).toEqual(oneByOne);
    }
    if (status?.preferredSource === 'online') expect(updateSourceStatusWithSamples(status, 'online', samples, 'online', T).preferredSource).toBe('udp');
  });

  it('averages each latency over the samples that have both times', () => {
    expect(
      averageLatency([
        { sourceTimestamp: 0, gatewayTimestamp: 100, receivedTimestamp: 300 },
        { sourceTimestamp: 0, receivedTimestamp: 500 },
        { gatewayTimestamp: 1000, receivedTimestamp: 1400 },
      ]),
    ).toEqual({ sourceToGateway: 100, gatewayToReceived: 300, sourceToReceived: 400 });
    expect(averageLatency([{ receivedTimestamp: 1 }])).toEqual({ sourceToGateway: undefined, gatewayToReceived: undefined, sourceToReceived: undefined });
  });
});

describe('configured boats', () => {
  it('maps ports of UDP boats only, and notices content changes', () => {
    const map = buildPortMap([
      { boatKey: 'A', ports: [10110, 2000], udpEnabled: true },
      { boatKey: 'B', ports: [2000], udpEnabled: true },
      { boatKey: 'C', ports: [3000] },
    ]);
    expect(listenPorts(map)).toEqual([2000, 10110]);
    expect(map.get(2000)).toEqual(['A', 'B']);
    expect(portMapSignature(map)).toBe(portMapSignature(buildPortMap([{ boatKey: 'B', ports: [2000], udpEnabled: true }, { boatKey: 'A', ports: [2000, 10110], udpEnabled: true }])));
    expect(portMapSignature(map)).not.toBe(portMapSignature(buildPortMap([{ boatKey: 'A', ports: [2000, 10110], udpEnabled: true }])));
  });

  it('gives a new boat the port after the last boat\'s last port, 5000 for the first', () => {
    expect(nextBoatPort([])).toBe(5000);
    expect(nextBoatPort([{ boatKey: 'A', ports: [5000, 5003] }])).toBe(5004);
    expect(nextBoatPort([{ boatKey: 'A' }])).toBe(5000);
  });

  it('reads stored lists, dropping malformed entries', () => {
    expect(readSelectedBoats({ boatKey: 'A' })).toBeUndefined();
    expect(readSelectedBoats([{ boatKey: 'Boat_OFFLINE_X', ports: [10101, 'x'], udpEnabled: true }, null, { ports: [1] }, { boatKey: 'B', udpEnabled: 'yes' }])).toEqual([
      { boatKey: 'Boat_OFFLINE_X', ports: [10101], udpEnabled: true },
      { boatKey: 'B' },
    ]);
  });
});
