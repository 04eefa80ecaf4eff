// The live-data client against a real "veyra-live-2" WebSocket server on loopback. Only timers
// and the clock are fake, so the ping and retry schedules are exact.
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import NodeWebSocket, { WebSocketServer, type WebSocket as ServerSocket } from 'ws';
import type { WebSocketClass } from './filteringWebSocket';
import { LIVE2_PROTOCOL, Live2WebSocket, partitionLiveKeys, shouldUseLiveData2, type Live2DataMessage, type Live2Options } from './live2WebSocket';
import { groupLiveDataMessage, LiveData2Subscriptions, recordFromLiveBoatData } from './liveDataSubscriptions';

type Message = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const openedAt: number[] = [];
class RecordingWebSocket extends NodeWebSocket {
  constructor(url: string, protocols?: string | string[]) {
    super(url, protocols);
    openedAt.push(Date.now());
  }
}

const realSetImmediate = setImmediate;
async function until(condition: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 5000; i++) {
    if (condition()) return;
    await new Promise((resume) => realSetImmediate(resume));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** A live-data server that records what it receives and answers subscriptions as told. */
class LiveServer {
  readonly received: Message[] = [];
  readonly sockets: ServerSocket[] = [];
  readonly protocols: string[] = [];
  refuse: string | undefined;
  answerPings = true;
  private server: WebSocketServer | undefined;
  port = 0;

  async start(port = 0): Promise<void> {
    const server = new WebSocketServer({ host: '127.0.0.1', port, handleProtocols: (set) => (set.has(LIVE2_PROTOCOL) ? LIVE2_PROTOCOL : false) });
    this.server = server;
    await new Promise<void>((done) => server.on('listening', () => done()));
    this.port = (server.address() as AddressInfo).port;
    server.on('connection', (socket) => {
      this.sockets.push(socket);
      this.protocols.push(socket.protocol);
      socket.on('message', (data) => {
        const message = JSON.parse(String(data)) as Message;
        this.received.push(message);
        const request = message.subscriptionRequest;
        if (request) {
          const answer = this.refuse
            ? { subscribed: false, boatKeys: [], windStationKeys: [], error: this.refuse }
            : { subscribed: true, boatKeys: request.boatKeys, windStationKeys: request.windStationKeys };
          socket.send(JSON.stringify({ requestId: message.requestId, subscriptionResponse: answer }));
        } else if (message.unsubscribeRequest) {
          socket.send(JSON.stringify({ requestId: message.requestId, unsubscribeResponse: message.unsubscribeRequest }));
        } else if (message.ping !== undefined && this.answerPings) {
          socket.send(JSON.stringify({ requestId: message.requestId, pong: Date.now() }));
        }
      });
    });
  }

  get url(): string {
    return `ws://127.0.0.1:${this.port}/live`;
  }

  send(message: unknown, socket = this.sockets.at(-1)): void {
    socket?.send(typeof message === 'string' ? message : JSON.stringify(message));
  }

  /** Drops every client and stops listening. */
  async stop(): Promise<void> {
    this.sockets.forEach((socket) => socket.terminate());
    const server = this.server;
    this.server = undefined;
    if (server) await new Promise((done) => server.close(done));
  }

  requests(kind: string): Message[] {
    return this.received.filter((m) => m[kind] !== undefined);
  }
}

let servers: LiveServer[] = [];
let clients: { close(): void }[] = [];

beforeEach(() => {
  openedAt.length = 0;
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], now: 1_700_000_000_000 });
});

afterEach(async () => {
  clients.forEach((c) => c.close());
  clients = [];
  for (const server of servers) await server.stop();
  servers = [];
  vi.useRealTimers();
});

async function server(): Promise<LiveServer> {
  const s = new LiveServer();
  servers.push(s);
  await s.start();
  return s;
}

function live(url: string, options: Live2Options = {}): Live2WebSocket {
  const client = new Live2WebSocket(url, { webSocketImpl: RecordingWebSocket as unknown as WebSocketClass, getAuthorizationHeader: async () => 'Bearer jwt', ...options });
  clients.push(client);
  return client;
}

describe('Live2WebSocket', () => {
  it('subscribes with the authorization and history, delivers data, answers server pings and drops garbage', async () => {
    const s = await server();
    const messages: Live2DataMessage[] = [];
    const client = live(s.url, { onDataReceived: (m) => messages.push(m) });
    const answer = await client.subscribe({ boatKeys: ['Boat_a', 'Boat_b'], resendDataHistory: true });
    expect(answer).toMatchObject({ subscribed: true, boatKeys: ['Boat_a', 'Boat_b'] });
    expect(s.protocols).toEqual([LIVE2_PROTOCOL]);
    const [request] = s.requests('subscriptionRequest');
    expect(request?.requestId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(request?.subscriptionRequest).toEqual({
      authorization: 'Bearer jwt',
      boatKeys: ['Boat_a', 'Boat_b'],
      windStationKeys: [],
      resendDataHistory: true,
      sendDeviceLogs: false,
      sendRawData: false,
    });
    expect(client.totalSubscriptionCount()).toBe(2);

    s.send('not json {');
    s.send('[1,2]');
    s.send({ somethingElse: true });
    s.send('x'.repeat(5 * 1024 * 1024));
    s.send({ requestId: 'server-ping-1', ping: 42 });
    s.send({ datas: [{ boatKey: 'Boat_a', sourceTimestamp: 1, gatewayTimestamp: 2, records: { SOG: 6.5 }, extra: 'kept' }] });
    await until(() => messages.length === 1 && s.requests('pong').length === 1, 'data and pong');
    expect(messages[0]?.datas[0]).toEqual({ boatKey: 'Boat_a', sourceTimestamp: 1, gatewayTimestamp: 2, records: { SOG: 6.5 }, extra: 'kept' });
    expect(s.requests('pong')[0]).toMatchObject({ requestId: 'server-ping-1', pong: expect.any(Number) });

    await client.unsubscribe({ boatKeys: ['Boat_a'] });
    expect(client.subscribedKeys()).toEqual({ boatKeys: ['Boat_b'], windStationKeys: [] });
  });

  it('fails a refused subscription with the server error and subscribes nothing', async () => {
    const s = await server();
    s.refuse = 'Invalid access token';
    const client = live(s.url, { getAuthorizationHeader: async () => undefined });
    await expect(client.subscribe({ boatKeys: ['Boat_a'] })).rejects.toThrow('Invalid access token');
    expect(s.requests('subscriptionRequest')[0]?.subscriptionRequest.authorization).toBe('');
    expect(client.totalSubscriptionCount()).toBe(0);
  });

  it('after losing the server reconnects 2 s later and re-subscribes the confirmed keys in one request, with their history', async () => {
    const s = await server();
    const client = live(s.url);
    await client.subscribe({ boatKeys: ['Boat_a'], resendDataHistory: true });
    await client.subscribe({ boatKeys: ['Boat_b'], windStationKeys: ['WindStation_w'], resendDataHistory: true });
    const port = s.port;
    const lostAt = Date.now();
    await s.stop();
    // The immediate attempt fails against the stopped server; the next one comes 2 s later.
    await until(() => openedAt.length === 2, 'immediate attempt');
    await until(() => (client as unknown as { failedAttempts: number }).failedAttempts === 1, 'first failure');
    await s.start(port);
    await vi.advanceTimersByTimeAsync(1999);
    expect(openedAt).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(openedAt).toHaveLength(3);
    expect(openedAt[2]! - lostAt).toBe(2000);
    await until(() => s.requests('subscriptionRequest').length === 3, 're-subscription');
    const again = s.requests('subscriptionRequest')[2]?.subscriptionRequest;
    expect(again.boatKeys).toEqual(['Boat_a', 'Boat_b']);
    expect(again.windStationKeys).toEqual(['WindStation_w']);
    expect(again.resendDataHistory).toBe(true);
    await until(() => client.totalSubscriptionCount() === 3, 'sets filled again');
  });

  it('pings every minute, reconnects when no pong comes within 15 s, and stays quiet once closed', async () => {
    const s = await server();
    s.answerPings = false;
    const client = live(s.url);
    await client.subscribe({ boatKeys: ['Boat_a'] });
    await vi.advanceTimersByTimeAsync(60_000);
    await until(() => s.requests('ping').length === 1, 'first ping');
    await vi.advanceTimersByTimeAsync(14_999);
    expect(openedAt).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => openedAt.length === 2, 'reconnection after the missed pong');
    await until(() => s.requests('subscriptionRequest').length === 2, 're-subscription');

    // Closing within 15 s of a ping does not bring it back.
    await vi.advanceTimersByTimeAsync(60_000);
    await until(() => s.requests('ping').length === 2, 'second ping');
    client.close();
    await vi.advanceTimersByTimeAsync(120_000);
    await until(() => true, 'socket events');
    expect(openedAt).toHaveLength(2);
  });

  it('fails waiting requests once the connection attempts are spent', async () => {
    const s = await server();
    await s.stop();
    const client = live(s.url, { maxConnectionAttempts: 2 });
    const subscribing = client.subscribe({ boatKeys: ['Boat_a'] });
    subscribing.catch(() => undefined);
    await until(() => openedAt.length === 1, 'first attempt');
    await vi.advanceTimersByTimeAsync(2000);
    await expect(subscribing).rejects.toThrow('WebSocket connection failed after 2 attempts');
    expect(openedAt).toHaveLength(2);
  });
});

describe('LiveData2Subscriptions', () => {
  const boat = (key: string, url: string) => ({ key, liveDataStatus: { websocketUrl2: url } });

  it('shares one client per address, subscribes together, unsubscribes removed boats and closes an emptied client', async () => {
    const s = await server();
    const other = await server();
    const received: Live2DataMessage[] = [];
    const subscriptions = new LiveData2Subscriptions((m) => received.push(m), { webSocketImpl: RecordingWebSocket as unknown as WebSocketClass, getAuthorizationHeader: async () => 'Bearer t' });
    clients.push(subscriptions);
    subscriptions.update([boat('Boat_a', s.url), boat('Boat_b', s.url), boat('Boat_c', other.url), { key: 'Boat_none' }]);
    await until(() => s.requests('subscriptionRequest').length === 1 && other.requests('subscriptionRequest').length === 1, 'subscriptions');
    expect(s.requests('subscriptionRequest')[0]?.subscriptionRequest).toMatchObject({ boatKeys: ['Boat_a', 'Boat_b'], resendDataHistory: true });
    expect(openedAt).toHaveLength(2);

    subscriptions.update([boat('Boat_a', s.url), boat('Boat_b', s.url)]);
    await until(() => other.requests('unsubscribeRequest').length === 1, 'unsubscribe');
    expect(other.requests('unsubscribeRequest')[0]?.unsubscribeRequest).toEqual({ boatKeys: ['Boat_c'], windStationKeys: [] });
    await until(() => other.sockets[0]?.readyState === NodeWebSocket.CLOSED, 'emptied client closed');
    expect(s.sockets[0]?.readyState).toBe(NodeWebSocket.OPEN);
  });

  it('tries a refused boat again at the next change of the list', async () => {
    const s = await server();
    s.refuse = 'no access';
    const subscriptions = new LiveData2Subscriptions(() => undefined, { webSocketImpl: RecordingWebSocket as unknown as WebSocketClass });
    clients.push(subscriptions);
    subscriptions.update([boat('Boat_a', s.url)]);
    await until(() => s.requests('subscriptionRequest').length === 1, 'first subscription');
    await until(() => true, 'answer');
    await vi.advanceTimersByTimeAsync(0);
    s.refuse = undefined;
    subscriptions.update([boat('Boat_a', s.url), boat('Boat_b', s.url)]);
    await until(() => s.requests('subscriptionRequest').length === 2, 'second subscription');
    expect(s.requests('subscriptionRequest')[1]?.subscriptionRequest.boatKeys).toEqual(['Boat_a', 'Boat_b']);
  });
});

describe('helpers', () => {
  it('groups a message per boat in order, stamping the received time and keeping only numbers', () => {
    const groups = groupLiveDataMessage(
      {
        datas: [
          { boatKey: 'Boat_a', sourceTimestamp: 1, records: { SOG: 1, bad: 'x' as unknown as number } },
          { boatKey: 'Boat_b', sourceTimestamp: 2, records: { SOG: 2 } },
          { windStationKey: 'WindStation_w', records: { TWS: 9 } },
          { boatKey: 'Boat_a', sourceTimestamp: 3 },
        ],
      },
      99,
    );
    expect([...groups.keys()]).toEqual(['Boat_a', 'Boat_b', 'WindStation_w']);
    expect(groups.get('Boat_a')).toEqual([
      { boatKey: 'Boat_a', sourceTimestamp: 1, records: { SOG: 1 }, receivedTimestamp: 99 },
      { boatKey: 'Boat_a', sourceTimestamp: 3, records: {}, receivedTimestamp: 99 },
    ]);
  });

  it.each([
    ['ISO times and null values', { sourceTimestamp: '2026-12-15T21:00:00Z', gatewayTimestamp: '2026-12-15T21:00:01.5Z', metricValues: [{ metric: 'SOG', value: 6.5 }, { metric: 'TWS', value: null }] },
      { sourceTimestamp: Date.UTC(2026, 11, 15, 21), gatewayTimestamp: Date.UTC(2026, 11, 15, 21, 0, 1, 500), receivedTimestamp: 7, records: { SOG: 6.5 } }],
    ['absent times', { metricValues: [] }, { sourceTimestamp: undefined, gatewayTimestamp: undefined, receivedTimestamp: 7, records: {} }],
    ['a source time outside 2000..2200', { sourceTimestamp: '1970-01-01T00:00:00Z', metricValues: [] }, undefined],
    ['a gateway time that is no time', { gatewayTimestamp: 'soon', metricValues: [] }, undefined],
  ])('reads an older-protocol answer with %s', (_, update, expected) => {
    expect(recordFromLiveBoatData({ liveBoatData: update }, 7)).toEqual(expected);
  });

  it('partitions keys and refuses others; tells the road by websocketUrl2', () => {
    expect(partitionLiveKeys([{ key: 'Boat_1' }, { key: 'WindStation_2' }, { key: 'Boat_3' }])).toEqual({ boatKeys: ['Boat_1', 'Boat_3'], windStationKeys: ['WindStation_2'] });
    expect(() => partitionLiveKeys([{ key: 'Mark_1' }])).toThrow("Unexpected live object key 'Mark_1': expected a Boat_ or WindStation_ key");
    expect(shouldUseLiveData2({ key: 'Boat_1', liveDataStatus: { websocketUrl2: 'ws://x' } })).toBe(true);
    expect(shouldUseLiveData2({ key: 'Boat_1', liveDataStatus: { websocketUrl: 'ws://x', websocketUrl2: null } })).toBe(false);
  });
});
