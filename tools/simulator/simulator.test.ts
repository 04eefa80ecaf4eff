// The built simulator's output read by the page's own intake: every datagram it sends in the three
// formats is recognised and parsed into plausible values, its garbage never breaks the intake, and
// its gateway stream speaks WebSocket. Needs the binary (built by the main test stage); without it
// the suite is skipped.
import { spawn, spawnSync } from 'node:child_process';
import { createSocket, type RemoteInfo } from 'node:dgram';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { UDPIntake } from '../../ui/intake/udpIntake';
import type { ParsedUDPMessage } from '../../ui/intake/udpFormat';
import { VIRIzoVezaro, type GatewayRecord } from '../../ui/intake/virIzoVezaro';

const root = resolve(__dirname, '../..');
const candidates = [
  process.env.VEYRA_SIMULATOR,
  resolve(root, 'build/main/tools/simulator/veyra-simulator'),
  resolve(root, 'build/release/tools/simulator/veyra-simulator'),
].filter((path): path is string => path !== undefined && path !== '');
const simulator = candidates.find((path) => existsSync(path));

interface Datagram {
  bytes: Uint8Array;
  rinfo: RemoteInfo;
  received: Date;
}

/** Runs the simulator to completion while collecting what arrives on a fresh UDP port. */
async function collect(args: (port: number) => string[]): Promise<{ datagrams: Datagram[]; port: number }> {
  const socket = createSocket('udp4');
  const datagrams: Datagram[] = [];
  socket.on('message', (bytes, rinfo) => datagrams.push({ bytes: new Uint8Array(bytes), rinfo, received: new Date() }));
  await new Promise<void>((done) => socket.bind(0, '127.0.0.1', done));
  const port = socket.address().port;
  const child = spawn(simulator!, ['--quiet', ...args(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  const code = await new Promise<number | null>((done) => child.on('exit', done));
  expect(code).toBe(0);
  await new Promise((wait) => setTimeout(wait, 100));
  socket.close();
  return { datagrams, port };
}

function parseAll(datagrams: Datagram[], port: number): ParsedUDPMessage[] {
  const parsed: ParsedUDPMessage[] = [];
  const intake = new UDPIntake((message) => parsed.push(message));
  for (const d of datagrams) {
    intake.listener(d.bytes, { sourceAddress: d.rinfo.address, sourcePort: d.rinfo.port, destinationPort: port }, d.received);
  }
  return parsed;
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  await new Promise((done) => server.close(done));
  if (address === null || typeof address === 'string') throw new Error('no port');
  return address.port;
}

describe.skipIf(simulator === undefined)('veyra-simulator', () => {
  it('sends datagrams that the intake reads as consistent boat data in all three formats', async () => {
    const { datagrams, port } = await collect((p) => [
      '--count', '8', '--rate', '40',
      '--boat', `name=Vesper,format=expedition,udp=${p}`,
      '--boat', `name=Halcyon,format=nmea0183,udp=${p}`,
      '--boat', `name=Juno,format=json,udp=${p}`,
    ]);
    expect(datagrams).toHaveLength(24);
    const parsed = parseAll(datagrams, port);
    expect(parsed).toHaveLength(24);
    const byFormat: Partial<Record<string, ParsedUDPMessage[]>> = {};
    for (const m of parsed) (byFormat[m.format] ??= []).push(m);
    expect(Object.keys(byFormat).sort()).toEqual(['Expedition', 'JsonLegacy', 'NMEA']);

    for (const message of parsed) {
      const r = message.records;
      expect(r.BoatSpeed).toBeGreaterThan(0);
      expect(r.BoatSpeed).toBeLessThan(12);
      expect(r.Lat).toBeCloseTo(54.43, 1);
      expect(r.Lon).toBeCloseTo(10.25, 1);
      expect(r.TWS).toBeGreaterThan(2);
      expect(r.Heading).toBeGreaterThanOrEqual(0);
      expect(r.Heading).toBeLessThan(360);
      expect(Number.isFinite(r.AWA)).toBe(true);
    }
    // Expedition and legacy JSON carry the sender's clock; NMEA data is placed at its receive time.
    for (const message of [...byFormat.Expedition!, ...byFormat.JsonLegacy!]) {
      expect(message.sourceTimestamp).toBeDefined();
      expect(Math.abs(message.sourceTimestamp!.getTime() - message.receivedTimestamp.getTime())).toBeLessThan(1000);
    }
    for (const message of byFormat.NMEA!) {
      expect(message.sourceTimestamp).toBeUndefined();
      expect(Object.keys(message.records)).toEqual(
        expect.arrayContaining(['SOG', 'COG', 'Heading_Mag', 'MagneticVariation', 'AWS', 'TWA', 'TWD', 'CurrentSpeed', 'Rudder', 'Depth', 'Heel', 'Trim']),
      );
    }
  });

  it('floods garbage that the intake survives', async () => {
    const { datagrams, port } = await collect((p) => ['--count', '300', '--rate', '3000', '--boat', `name=Junk,format=garbage,udp=${p}`]);
    expect(datagrams.length).toBeGreaterThan(250);
    const parsed = parseAll(datagrams, port);
    // Random bytes, cut-off sentences and cut-off JSON are refused; datagrams that mix good and
    // broken sentences or carry non-numbers are read in part. None carries a finite boat speed.
    expect(parsed.length).toBeLessThan(datagrams.length * 0.7);
    for (const message of parsed) expect(typeof message.records.BoatSpeed === 'number' && Number.isFinite(message.records.BoatSpeed)).toBe(false);
  });

  it('serves a gateway stream that the page\'s gateway client reads, retrying until the simulator is up', async () => {
    const port = await freePort();
    const previous = (globalThis as { WebSocket?: unknown }).WebSocket;
    (globalThis as { WebSocket?: unknown }).WebSocket = WebSocket;
    const records: GatewayRecord[] = [];
    // The client starts first and fails; its retry two seconds later finds the simulator.
    const client = new VIRIzoVezaro(`ws://127.0.0.1:${port}/`, { onDataReceived: (r) => records.push(r) });
    const child = spawn(simulator!, ['--quiet', '--rate', '20', '--duration', '8', '--boat', `name=Gate,ws=${port}`]);
    try {
      await client.connect();
      for (let i = 0; i < 100 && records.length < 3; i++) await new Promise((wait) => setTimeout(wait, 50));
      expect(records.length).toBeGreaterThanOrEqual(3);
      const [first] = records;
      expect(Math.abs(first!.sourceTimestamp!.getTime() - first!.receivedTimestamp.getTime())).toBeLessThan(1000);
      expect(first!.records.BoatSpeed).toBeGreaterThan(0);
      expect(Object.keys(first!.records)).toEqual(expect.arrayContaining(['TWA', 'TWS', 'Lat', 'Lon', 'Heading']));
    } finally {
      client.close();
      child.kill('SIGTERM');
      (globalThis as { WebSocket?: unknown }).WebSocket = previous;
    }
  });

  it('refuses bad arguments with a clear message and exit status 2', () => {
    const result = spawnSync(simulator!, ['--boat', 'name=A,udp=99999'], { encoding: 'utf8' });
    expect(result.status).toBe(2);
    expect(result.stderr).toContain('port out of range 1-65535');
    expect(result.stderr).toContain('--help');
  });
});
