import { afterEach, describe, expect, it, vi } from 'vitest';
import { addUDPMessageReceivedListener, processUdpEvent } from '../bridge/udpListeners';
import type { TimeSeries } from '../data/timeSeries';
import { TimeSeriesHolder } from '../data/timeSeriesHolder';
import { UDPIntake } from '../intake/udpIntake';
import { readGatewayMessage } from '../intake/virIzoVezaro';
import { LiveSourceRouter } from '../main/liveSourceRouter';
import { buildPortMap, type DefaultPreferredSource } from '../main/sourceStatus';
import type { RecordedInput } from './recordedInput';
import { ReplayPipeline } from './replayPipeline';
import { recordedSession, SESSION_BOATS, SESSION_START } from './sessionFixture';

const HISTORY_MS = 3_600_000;
const SETUP = { boats: SESSION_BOATS, defaultPreferredSource: 'udp' as const };

afterEach(() => {
  vi.useRealTimers();
});

/** Every row of every series: time and cells by column. */
function rows(seriesByKey: ReadonlyMap<string, TimeSeries>): Record<string, [number, Record<string, number | undefined>][]> {
  const result: Record<string, [number, Record<string, number | undefined>][]> = {};
  for (const [key, series] of seriesByKey) {
    result[key] = [...series].map((cursor) => [cursor.getIndexValue(), Object.fromEntries(series.columns.map((c) => [c, cursor.getColumnValue(c)]))]);
  }
  return result;
}

/**
 * The inputs handled as the main screen handles them live, on a fake clock: datagrams through the
 * bridge's "received" handling and the intake, gateway messages as the gateway client reads them,
 * online deliveries as delivered; the holder throttled by its own timers.
 */
function storeLive(inputs: readonly RecordedInput[], updateIntervalMs: number): ReadonlyMap<string, TimeSeries> {
  vi.useFakeTimers({ now: SESSION_START - 1000 });
  const holder = new TimeSeriesHolder({ updateIntervalMs, rerenderIntervalMs: Math.max(1000, updateIntervalMs), normalizeBearingsForContinuousDisplay: true, maximumHistoryMs: HISTORY_MS });
  let preferred: DefaultPreferredSource = 'udp';
  const router = new LiveSourceRouter({ appendRecords: holder.appendRecords, getDefaultPreferredSource: () => preferred });
  const stop = addUDPMessageReceivedListener(new UDPIntake((message) => router.handleUdpMessage(message)).listener);
  try {
    for (const input of inputs) {
      vi.advanceTimersByTime(input.t - Date.now());
      switch (input.kind) {
        case 'udp':
          processUdpEvent(input);
          break;
        case 'gateway': {
          const record = readGatewayMessage(input.text, new Date());
          if (record) router.handleWebsocketRecord(input.boat_key, record);
          break;
        }
        case 'online':
          router.handleOnlineRecords(input.boat_key, input.records);
          break;
        case 'config':
          preferred = input.default_preferred_source;
          router.setPortMap(buildPortMap(input.boats));
          break;
      }
    }
    vi.advanceTimersByTime(updateIntervalMs);
    return holder.getSnapshot().seriesByKey;
  } finally {
    stop();
    holder.dispose();
  }
}

function replay(inputs: readonly RecordedInput[], updateIntervalMs: number): ReplayPipeline {
  const pipeline = new ReplayPipeline({ setup: SETUP, updateIntervalMs, maximumHistoryMs: HISTORY_MS });
  for (const input of inputs) pipeline.feed(input);
  pipeline.advanceClock(pipeline.time + updateIntervalMs);
  return pipeline;
}

describe('ReplayPipeline', () => {
  // Two minutes at 10 Hz; Vesper's UDP is silent from 40 s to 70 s, so the online road takes over and hands back.
  const inputs = recordedSession({ seconds: 120, rateHz: 10, silentFrom: 40, silentSeconds: 30 });

  it.each([500, 100, 0])('stores the same rows as the live path with an update interval of %i ms', (updateIntervalMs) => {
    const live = rows(storeLive(inputs, updateIntervalMs));
    const replayed = rows(replay(inputs, updateIntervalMs).holder.getSnapshot().seriesByKey);
    expect(Object.keys(live).sort()).toEqual(['Boat_OFFLINE_Halcyon', 'Boat_OFFLINE_Tern', 'Boat_OFFLINE_Vesper']);
    expect(replayed).toEqual(live);
    // The fixture does what it says: Vesper has online rows while its UDP is silent.
    const silent = live.Boat_OFFLINE_Vesper!.filter(([t]) => t >= SESSION_START + 45_000 && t < SESSION_START + 65_000);
    expect(silent.length).toBeGreaterThan(0);
  });

  it('resumes from a checkpoint to the same rows, parser state included', () => {
    const whole = replay(inputs, 500);
    const first = new ReplayPipeline({ setup: SETUP, updateIntervalMs: 500, maximumHistoryMs: HISTORY_MS });
    let index = 0;
    while (!(first.time >= SESSION_START + 50_000 && first.settled)) first.feed(inputs[index++]!);
    const resumed = new ReplayPipeline({ setup: SETUP, updateIntervalMs: 500, maximumHistoryMs: HISTORY_MS }, first.checkpoint());
    // The checkpoint is a snapshot: going on with the first pipeline changes nothing in it.
    for (const input of inputs.slice(index, index + 50)) first.feed(input);
    for (const input of inputs.slice(index)) resumed.feed(input);
    resumed.advanceClock(resumed.time + 500);
    expect(rows(resumed.holder.getSnapshot().seriesByKey)).toEqual(rows(whole.holder.getSnapshot().seriesByKey));
    expect(resumed.boats).toEqual(whole.boats);
  });

  it('skips what it cannot read and goes on', () => {
    const pipeline = new ReplayPipeline({ setup: SETUP, updateIntervalMs: 0, maximumHistoryMs: HISTORY_MS });
    const t = SESSION_START;
    const udp = (time: number, bytes_base64: string) => pipeline.feed({ kind: 'udp', t: time, src_address: '10.0.0.6', src_port: 1, dst_port: 10111, bytes_base64 });
    pipeline.feed({ kind: 'online', t, boat_key: 'Boat_OFFLINE_Vesper', records: [{ receivedTimestamp: '1970-01-01T00:00:00Z', records: { SOG: 5 } }] });
    udp(t, '%%%');
    udp(t, btoa('$IIHDT,12'));
    pipeline.feed({ kind: 'gateway', t, boat_key: 'Boat_OFFLINE_Tern', text: '{not json' });
    udp(t + 1, btoa('$IIHDT,13*00'));
    expect(rows(pipeline.holder.getSnapshot().seriesByKey)).toEqual({
      // A receive time the router refuses places the online record at the replayed time, as live at "now".
      Boat_OFFLINE_Vesper: [[t, { SOG: 5 }]],
      Boat_OFFLINE_Halcyon: [[t + 1, { Heading: 13 }]],
    });
    expect(pipeline.boats).toEqual(['Boat_OFFLINE_Vesper', 'Boat_OFFLINE_Halcyon', 'Boat_OFFLINE_Tern']);
  });
});
