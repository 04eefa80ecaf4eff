// Test and benchmark fixture: the recorded inputs of a session with three boats on every road.
//   Vesper: NMEA over UDP on port 10110, and online 2 s behind; its UDP falls silent for a while
//           (so the online road takes over and hands back).
//   Halcyon: Expedition over UDP on port 10111, placed in time by its GPS time.
//   Tern: a gateway WebSocket.

import type { SelectedBoat } from '../main/sourceStatus';
import type { RecordedInput } from './recordedInput';

export const SESSION_START = Date.UTC(2026, 5, 1, 12, 0, 0);

export const SESSION_BOATS: readonly SelectedBoat[] = [
  { boatKey: 'Boat_OFFLINE_Vesper', ports: [10110], udpEnabled: true, onlineLiveDataEnabled: true },
  { boatKey: 'Boat_OFFLINE_Halcyon', ports: [10111], udpEnabled: true },
  { boatKey: 'Boat_OFFLINE_Tern', websocketEnabled: true, websocketUrl: 'ws://127.0.0.1:9/gateway' },
];

export interface SessionOptions {
  readonly seconds: number;
  /** Datagrams per second per UDP boat. */
  readonly rateHz: number;
  /** Vesper's UDP is silent from this many seconds after the start, for `silentSeconds`. */
  readonly silentFrom?: number;
  readonly silentSeconds?: number;
  /** Gateway messages and online deliveries per second (default 1). */
  readonly pageRateHz?: number;
}

function withChecksum(body: string): string {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}`;
}

function base64(text: string): string {
  return btoa(text);
}

/** Degrees as NMEA's ddmm.mmmm with the hemisphere. */
function degreesMinutes(value: number, digits: number, positive: string, negative: string): [string, string] {
  const abs = Math.abs(value);
  const degrees = Math.floor(abs);
  const minutes = (abs - degrees) * 60;
  return [`${String(degrees).padStart(digits, '0')}${minutes.toFixed(4).padStart(7, '0')}`, value < 0 ? negative : positive];
}

function nmeaDatagram(t: number, i: number): string {
  const s = (t - SESSION_START) / 1000;
  const [lat, ns] = degreesMinutes(54.3 + s * 1e-5, 2, 'N', 'S');
  const [lon, ew] = degreesMinutes(10.1 + s * 2e-6, 3, 'E', 'W');
  // The heading wanders across north, so the store's continuous bearings are exercised.
  const heading = (((355 + 10 * Math.sin(s / 20)) % 360) + 360) % 360;
  return [
    withChecksum(`GPRMC,120000,A,${lat},${ns},${lon},${ew},${(6 + Math.sin(s / 7)).toFixed(2)},${heading.toFixed(1)},010626,,`),
    withChecksum(`IIVHW,${heading.toFixed(1)},T,,M,${(6.2 + Math.sin(s / 5)).toFixed(2)},N,,K`),
    withChecksum(`IIMWV,${(40 + (i % 7)).toFixed(1)},T,${(12 + Math.sin(s / 11)).toFixed(2)},N,A`),
  ].join('\r\n');
}

function expeditionDatagram(t: number, i: number): string {
  const s = (t - SESSION_START) / 1000;
  // GPS time as a day count whose fraction is the UTC time of day, 100-160 ms ahead of the receive
  // time: the parser places the data by the median of the recent offsets, so its state matters.
  const gps = 45000 + ((t + 100 + ((i * 7) % 13) * 5) % 86_400_000) / 86_400_000;
  const pairs = [
    [1, (6.1 + Math.cos(s / 6)).toFixed(2)],
    [4, (-38 - Math.sin(s / 9)).toFixed(1)],
    [5, (11.5 + Math.cos(s / 13)).toFixed(2)],
    [6, (30 + 5 * Math.sin(s / 17)).toFixed(1)],
    [13, (352 + 12 * Math.sin(s / 19)).toFixed(1)],
    [48, (54.3005 + s * 1e-5).toFixed(7)],
    [49, (10.1 + s * 2e-6).toFixed(7)],
    [146, gps.toFixed(10)],
  ];
  return `#0,${pairs.map(([id, value]) => `${id},${value}`).join(',')}*00`;
}

/** The recorded inputs of the session, in time order. */
export function recordedSession({ seconds, rateHz, silentFrom = Infinity, silentSeconds = 0, pageRateHz = 1 }: SessionOptions): RecordedInput[] {
  const inputs: RecordedInput[] = [{ kind: 'config', t: SESSION_START, boats: SESSION_BOATS, default_preferred_source: 'udp' }];
  const end = SESSION_START + seconds * 1000;
  const step = 1000 / rateHz;
  let i = 0;
  for (let t = SESSION_START + 1; t < end; t += step, i++) {
    const time = Math.round(t);
    const s = (time - SESSION_START) / 1000;
    if (!(s >= silentFrom && s < silentFrom + silentSeconds)) {
      inputs.push({ kind: 'udp', t: time, src_address: '10.0.0.5', src_port: 50001, dst_port: 10110, bytes_base64: base64(nmeaDatagram(time, i)) });
    }
    inputs.push({ kind: 'udp', t: time + 3, src_address: '10.0.0.6', src_port: 50002, dst_port: 10111, bytes_base64: base64(expeditionDatagram(time + 3, i)) });
    if (i % Math.max(1, Math.round(rateHz / pageRateHz)) === 0) {
      inputs.push({
        kind: 'gateway',
        t: time + 5,
        boat_key: 'Boat_OFFLINE_Tern',
        text: JSON.stringify({ timestamp: new Date(time - 50).toISOString(), records: { BoatSpeed: 5.5 + Math.sin(s / 8), TWA: 42, Lat: 54.2995 + s * 1e-5, Lon: 10.1 } }),
      });
      // The online road: deliveries of the data Vesper measured 2 s before.
      inputs.push({
        kind: 'online',
        t: time + 7,
        boat_key: 'Boat_OFFLINE_Vesper',
        records: [{ sourceTimestamp: time - 2000, gatewayTimestamp: time - 600, receivedTimestamp: time + 7, records: { BoatSpeed: 6.2 + Math.sin((s - 2) / 5), TWS: 12, SOG: 6.1 } }],
      });
    }
  }
  return inputs.sort((a, b) => a.t - b.t);
}
