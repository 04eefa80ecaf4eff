// Parse rate of the datagram intake per format on representative traffic (datagrams per second).
// Run: npx tsx bench/intake/parse-rate.bench.ts

import { UDPIntake } from '../../ui/intake/udpIntake';
import type { ParsedUDPMessage, UDPAddressInfo } from '../../ui/intake/udpFormat';
import { reportFigure } from '../lib/figures';

const encoder = new TextEncoder();
const DAY_MS = 86_400_000;

/** An Expedition broadcast of about 60 channels, the GPS time moving with the receive time. */
function expeditionTraffic(count: number, start: number): [Uint8Array, Date][] {
  const ids = [1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 17, 18, 19, 20, 22, 23, 29, 31, 32, 34, 37, 48, 49, 50, 51, 53, 54, 55,
    56, 66, 84, 85, 86, 92, 93, 99, 154, 161, 162, 163, 164, 165, 166, 204, 205, 206, 207, 261, 281, 14, 15, 16, 30, 75,
    171, 172, 173, 268, 277, 278];
  return Array.from({ length: count }, (_, i) => {
    const at = start + i * 40;
    const gps = 46000 + ((at - 120) % DAY_MS) / DAY_MS;
    const pairs = ids.map((id, k) => `${id},${(Math.sin(i / 50 + k) * 100).toFixed(3)}`);
    return [encoder.encode(`#0,${pairs.join(',')},146,${gps.toFixed(9)}*3A\r\n`), new Date(at)];
  });
}

/** NMEA: one sentence per datagram, cycling through a typical instrument bus. */
function nmeaSingleTraffic(count: number, start: number): [Uint8Array, Date][] {
  const sentences = [
    '$GPRMC,120000.00,A,5924.600,N,01042.000,E,7.25,182.5,010626,2.5,W,A*6C',
    '$IIMWV,325.0,R,12.5,N,A*1F',
    '$IIMWV,42.0,T,14.2,N,A*2B',
    '$IIVHW,123.4,T,121.0,M,6.55,N,12.13,K*5E',
    '$HCHDG,101.1,0.5,E,2.5,W*5C',
    '$IIXDR,A,-3.2,D,Heel,A,1.5,D,Trim*00',
    '$SDDPT,12.3,0.5,100*72',
    '$IIRSA,-4.5,A,,V*4D',
  ];
  return Array.from({ length: count }, (_, i) => [encoder.encode(`${sentences[i % sentences.length]!}\r\n`), new Date(start + i * 20)]);
}

/** NMEA: a multiplexer's datagram of eight sentences. */
function nmeaBatchTraffic(count: number, start: number): [Uint8Array, Date][] {
  const single = nmeaSingleTraffic(8, start).map(([bytes]) => new TextDecoder().decode(bytes)).join('');
  const bytes = encoder.encode(single);
  return Array.from({ length: count }, (_, i) => [bytes, new Date(start + i * 100)]);
}

/** Header/value pair: a header every 50 datagrams, values of 30 columns otherwise. */
function nmeaHeaderValueTraffic(count: number, start: number): [Uint8Array, Date][] {
  const names = ['BS', 'Hdg', 'AWA', 'AWS', 'TWA', 'TWS', 'TWD', 'COG', 'SOG', 'Pitch1', 'Roll1', 'Yaw1', 'Gps1Lat',
    'Gps1Lon', 'PerfVMG', 'percVMG', 'percBS', 'Lwy', 'BsTgt', 'TWAtgt', 'RudTgt', 'FsyTgt', 'HeelTgt', 'RakeTgt',
    'RakeDeg', 'FsyPressPounds', 'Load1', 'Load2', 'Load3', 'Load4'];
  const header = encoder.encode(`$FRLSN,0,${names.join(',')}*00\r\n`);
  return Array.from({ length: count }, (_, i) => {
    if (i % 50 === 0) return [header, new Date(start + i * 40)];
    const values = names.map((_, k) => (Math.cos(i / 30 + k) * 50).toFixed(2));
    return [encoder.encode(`$FRLSV,0,${values.join(',')}*00\r\n`), new Date(start + i * 40)];
  });
}

/** Legacy JSON with 25 records and a millisecond timestamp. */
function jsonTraffic(count: number, start: number): [Uint8Array, Date][] {
  const names = ['BoatSpeed', 'AWA', 'AWS', 'TWA', 'TWS', 'TWD', 'Heading', 'COG', 'SOG', 'Lat', 'Lon', 'Heel', 'Trim',
    'Rudder', 'Leeway', 'VMG', 'TargetBoatSpeed', 'TargetTWA', 'Forestay', 'Rake', 'Downhaul', 'Deflector', 'Boom',
    'Outhaul', 'BackStay'];
  return Array.from({ length: count }, (_, i) => {
    const records = Object.fromEntries(names.map((name, k) => [name, Number((Math.sin(i / 40 + k) * 90).toFixed(4))]));
    const message = { boatKey: 'boat-1', thingName: 'edge-1', timestamp: start + i * 40, records };
    return [encoder.encode(JSON.stringify(message)), new Date(start + i * 40 + 30)];
  });
}

/** Random bytes that no recogniser accepts (or only rarely). */
function garbageTraffic(count: number, start: number): [Uint8Array, Date][] {
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  return Array.from({ length: count }, (_, i) => [
    Uint8Array.from({ length: 200 }, () => next() & 0xff),
    new Date(start + i),
  ]);
}

/** Worst-case shapes of the largest datagram (8192 bytes): NUL and blank runs, one long sentence. */
function largeTraffic(count: number, start: number): [Uint8Array, Date][] {
  const shapes = [
    '\u0000'.repeat(8191) + 'x',
    ' '.repeat(8191) + 'x',
    `$IIXDR,${'A,1.5,D,Heel,'.repeat(600)}*00`,
    `#0,${'1,6.5,'.repeat(1300)}*3A`,
  ].map((text) => encoder.encode(text.slice(0, 8192)));
  return Array.from({ length: count }, (_, i) => [shapes[i % shapes.length]!, new Date(start + i)]);
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1]!;
}

function bench(name: string, traffic: [Uint8Array, Date][], rounds = 7): void {
  const rinfo: UDPAddressInfo = { sourceAddress: '192.168.1.20', sourcePort: 50000, destinationPort: 10110 };
  let delivered = 0;
  let values = 0;
  const sink = (message: ParsedUDPMessage) => {
    delivered++;
    values += Object.keys(message.records).length;
  };
  const rates: number[] = [];
  for (let round = 0; round < rounds + 1; round++) {
    const intake = new UDPIntake(sink);
    const t0 = performance.now();
    for (const [bytes, at] of traffic) intake.listener(bytes, rinfo, at);
    const seconds = (performance.now() - t0) / 1000;
    if (round > 0) rates.push(traffic.length / seconds); // the first round warms up
  }
  const bytes = traffic.reduce((sum, [b]) => sum + b.length, 0) / traffic.length;
  const perDatagram = values / Math.max(1, delivered);
  reportFigure('intake', { name: `parse rate, ${name}`, value: median(rates), unit: 'datagrams/s' });
  console.log(
    `${name.padEnd(34)} ${Math.round(median(rates)).toLocaleString('en-US').padStart(10)} datagrams/s` +
      `  (min ${Math.round(Math.min(...rates)).toLocaleString('en-US')}, ${bytes.toFixed(0)} B/datagram, ` +
      `${perDatagram.toFixed(1)} values/datagram)`,
  );
}

const start = Date.parse('2026-06-01T11:00:00Z');
const COUNT = 20_000;
console.log(`Intake parse rate, ${COUNT} datagrams per round (8 KiB: ${COUNT / 10}), median of 7 rounds (node ${process.version})`);
bench('Expedition (61 channels)', expeditionTraffic(COUNT, start));
bench('NMEA, one sentence per datagram', nmeaSingleTraffic(COUNT, start));
bench('NMEA, eight sentences per datagram', nmeaBatchTraffic(COUNT, start));
bench('NMEA header/value (30 columns)', nmeaHeaderValueTraffic(COUNT, start));
bench('Legacy JSON (25 records)', jsonTraffic(COUNT, start));
bench('Unrecognised random bytes (200 B)', garbageTraffic(COUNT, start));
bench('8 KiB worst cases (NULs, blanks, long)', largeTraffic(COUNT / 10, start));
