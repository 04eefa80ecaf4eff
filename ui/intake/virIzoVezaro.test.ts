// The gateway client against real sockets: a real WebSocket server on loopback, or a closed port
// that refuses at once. Only the retry waits run on fake timers, so the schedule is exact.
import { createServer } from 'node:net';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import NodeWebSocket, { WebSocketServer } from 'ws';
import { VIRIzoVezaro, WebSocketConnectionError, type GatewayRecord } from './virIzoVezaro';

/** The real `ws` client, noting the (fake) time at which each socket is opened. */
const openedAt: number[] = [];
class RecordingWebSocket extends NodeWebSocket {
  constructor(url: string) {
    super(url);
    openedAt.push(Date.now());
  }
}

const realSetImmediate = setImmediate;
/** Lets real socket events run (fake timers leave setImmediate alone) until the condition holds. */
async function until(condition: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 5000; i++) {
    if (condition()) return;
    await new Promise((resume) => realSetImmediate(resume));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function closedPortUrl(): Promise<string> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as { port: number };
  await new Promise((done) => server.close(done));
  return `ws://127.0.0.1:${port}/`;
}

let clients: VIRIzoVezaro[] = [];
let servers: WebSocketServer[] = [];

beforeEach(() => {
  openedAt.length = 0;
  vi.stubGlobal('WebSocket', RecordingWebSocket);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: 0 });
});

afterEach(async () => {
  for (const client of clients) client.close();
  clients = [];
  for (const server of servers) await new Promise((done) => server.close(done));
  servers = [];
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function client(url: string, options: ConstructorParameters<typeof VIRIzoVezaro>[1] = {}): VIRIzoVezaro {
  const c = new VIRIzoVezaro(url, options);
  clients.push(c);
  return c;
}

async function startServer(): Promise<{ server: WebSocketServer; url: string }> {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  servers.push(server);
  await new Promise<void>((done) => server.on('listening', () => done()));
  const { port } = server.address() as { port: number };
  return { server, url: `ws://127.0.0.1:${port}/` };
}

describe('VIRIzoVezaro', () => {
  it('retries a gateway that is down at 0, 2, 7, 17, 47 and 107 s, then every 60 s', async () => {
    const gateway = client(await closedPortUrl());
    const expected = [0, 2000, 7000, 17000, 47000, 107000, 167000, 227000];
    for (let i = 1; i < expected.length; i++) {
      await until(() => gateway.failedConnectionAttempts === i, `failure ${i}`);
      const wait = expected[i]! - expected[i - 1]!;
      await vi.advanceTimersByTimeAsync(wait - 1);
      await until(() => true, 'socket events');
      expect(openedAt).toHaveLength(i); // not a moment early
      await vi.advanceTimersByTimeAsync(1);
      expect(openedAt).toHaveLength(i + 1);
    }
    expect(openedAt).toEqual(expected);
  });

  it('gives up after maxConnectionAttempts failures', async () => {
    const gateway = client(await closedPortUrl(), { maxConnectionAttempts: 2 });
    const attempt = gateway.connect();
    const failure = expect(attempt).rejects.toBeInstanceOf(WebSocketConnectionError);
    await until(() => gateway.failedConnectionAttempts === 1, 'first failure');
    vi.advanceTimersByTime(2000);
    await failure;
    expect(openedAt).toEqual([0, 2000]);
    expect(gateway.connectedPromise).toBeUndefined();
  });

  it('opens no socket when closed during a wait, and hands on nothing afterwards', async () => {
    const records: GatewayRecord[] = [];
    const gateway = client(await closedPortUrl(), { onDataReceived: (r) => records.push(r) });
    await until(() => gateway.failedConnectionAttempts === 1, 'first failure');
    gateway.close();
    vi.advanceTimersByTime(600_000);
    await until(() => true, 'socket events');
    expect(openedAt).toEqual([0]);
    expect(gateway.websocket).toBeUndefined();
    expect(records).toEqual([]);
  });

  it('hands every message to the callbacks in order with source and receive times', async () => {
    const { server, url } = await startServer();
    const calls: string[] = [];
    const records: GatewayRecord[] = [];
    const texts: string[] = [];
    const textTimes: number[] = [];
    const gateway = client(url, {
      onDataReceived: (r) => (records.push(r), calls.push('first')),
      onMessageText: (text, receivedAt) => (texts.push(text), textTimes.push(receivedAt)),
    });
    gateway.addCallback(() => calls.push('second'));
    const removed = () => calls.push('removed');
    gateway.addCallback(removed);
    gateway.removeCallback(removed);
    await gateway.connect();
    vi.setSystemTime(1_797_334_851_500);
    for (const socket of server.clients) {
      socket.send('not json');
      socket.send(JSON.stringify({ timestamp: '2026-12-15T11:40:51.123Z', records: { BoatSpeed: 6.5 } }));
      socket.send(JSON.stringify({ records: { AWA: -31 } }));
    }
    await until(() => records.length === 2, 'two records');
    expect(records[0]).toEqual({
      sourceTimestamp: new Date('2026-12-15T11:40:51.123Z'),
      receivedTimestamp: new Date(1_797_334_851_500),
      records: { BoatSpeed: 6.5 },
    });
    expect(records[1]!.sourceTimestamp).toBeUndefined();
    expect(records[1]!.records).toEqual({ AWA: -31 });
    expect(calls).toEqual(['first', 'second', 'first', 'second']);
    // Every text as it came, the unreadable one included, for the session recording.
    expect(texts).toEqual(['not json', JSON.stringify({ timestamp: '2026-12-15T11:40:51.123Z', records: { BoatSpeed: 6.5 } }), JSON.stringify({ records: { AWA: -31 } })]);
    // The recording keeps each message's time as its record has it, so a replay dates it alike.
    expect(textTimes.slice(1)).toEqual(records.map((r) => r.receivedTimestamp.getTime()));
    expect(gateway.websocket?.readyState).toBe(NodeWebSocket.OPEN);
  });

  it('reconnects at once when the gateway drops an open connection, with the failure count back at 0', async () => {
    const { server, url } = await startServer();
    let connections = 0;
    server.on('connection', () => (connections += 1));
    const gateway = client(url);
    await gateway.connect();
    await until(() => connections === 1, 'first connection');
    gateway.failedConnectionAttempts = 3;
    for (const socket of server.clients) socket.close();
    await until(() => connections === 2, 'second connection');
    expect(gateway.failedConnectionAttempts).toBe(0);
    expect(openedAt).toEqual([0, 0]);
  });

  it('does not reconnect after close(), nor when reconnect-on-close is off', async () => {
    const { server, url } = await startServer();
    let connections = 0;
    server.on('connection', () => (connections += 1));
    const quiet = client(url, { reconnect: false });
    await quiet.connect();
    await until(() => connections === 1, 'connection');
    for (const socket of server.clients) socket.close();
    await until(() => quiet.websocket?.readyState === NodeWebSocket.CLOSED, 'close');
    vi.advanceTimersByTime(60_000);
    await until(() => true, 'socket events');
    expect(connections).toBe(1);

    const closing = client(url);
    await closing.connect();
    await until(() => connections === 2, 'second connection');
    closing.close();
    vi.advanceTimersByTime(60_000);
    for (let i = 0; i < 50; i++) await until(() => true, 'socket events');
    expect(connections).toBe(2);
  });

  it('reconnect() replaces the socket without the old one triggering another connection', async () => {
    const { server, url } = await startServer();
    let connections = 0;
    server.on('connection', () => (connections += 1));
    const gateway = client(url);
    await gateway.connect();
    const first = gateway.websocket;
    await gateway.reconnect();
    expect(gateway.websocket).not.toBe(first);
    await until(() => connections === 2, 'second connection');
    for (let i = 0; i < 50; i++) await until(() => true, 'socket events');
    expect(connections).toBe(2);
  });
});
