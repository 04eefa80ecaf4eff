import { randomUUID } from 'node:crypto';
import { createSocket } from 'node:dgram';
import { createClient } from 'graphql-ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { MAX_MESSAGE_BYTES } from '../common/graphqlWebSocket';
import { closeCode, delay, messages, opened, startIdentityFixture, type IdentityFixture } from '../common/testing';
import { LiveHub, parseIngestRecord, type LiveItem } from './liveHub';
import { LIVE2_PROTOCOL, startLiveServer, type LiveServer } from './server';

const log = (line: string) => void (process.env.SERVICES_TEST_LOG && console.log(line));

function ingest(server: LiveServer, ...payloads: (string | object)[]): Promise<void> {
  const sender = createSocket('udp4');
  return payloads
    .reduce<Promise<void>>(
      (previous, payload) =>
        previous.then(
          () =>
            new Promise((resolve) =>
              sender.send(typeof payload === 'string' ? payload : JSON.stringify(payload), server.ingestPort, '127.0.0.1', () => resolve()),
            ),
        ),
      Promise.resolve(),
    )
    .finally(() => sender.close());
}

async function waitUntil(condition: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 1000; i += 1) {
    if (condition()) return;
    await delay(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const isAnswerTo = (requestId: string) => (m: Record<string, unknown>) => m.requestId === requestId;
const hasDatas = (m: Record<string, unknown>) => Array.isArray(m.datas);

describe('live-data stand-in', { timeout: 60_000 }, () => {
  let identity: IdentityFixture;
  let server: LiveServer;

  beforeAll(async () => {
    identity = await startIdentityFixture();
    server = await startLiveServer({
      port: 0,
      ingestPort: 0,
      live2Path: '/live',
      graphqlPath: '/graphql',
      checker: identity.checker,
      log,
      pingIntervalMs: 300,
      pongTimeoutMs: 400,
    });
  });
  afterAll(async () => {
    await server?.close();
    await identity?.close();
  });

  async function connect() {
    const socket = new WebSocket(`ws://127.0.0.1:${server.port}/live`, LIVE2_PROTOCOL);
    const inbox = messages(socket);
    await opened(socket);
    // This client answers the server's pings, as the page does.
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString()) as { requestId?: string; ping?: number };
      if (message.ping !== undefined) socket.send(JSON.stringify({ requestId: message.requestId, pong: Date.now() }));
    });
    return { socket, inbox };
  }

  async function subscribe(inbox: ReturnType<typeof messages>, socket: WebSocket, boatKeys: string[], authorization: string, resendDataHistory = true) {
    const requestId = randomUUID();
    socket.send(
      JSON.stringify({
        requestId,
        subscriptionRequest: { authorization, boatKeys, windStationKeys: [], resendDataHistory, sendDeviceLogs: false, sendRawData: false },
      }),
    );
    return (await inbox.next(isAnswerTo(requestId))).subscriptionResponse as Record<string, unknown>;
  }

  it('subscribes with a valid token, resends the history, then streams ingested records stamped on arrival', async () => {
    const t0 = Date.now() - 5000;
    await ingest(server, { boatKey: 'Boat_hist', sourceTimestamp: t0, records: { SOG: 5.1 } }, { boatKey: 'Boat_hist', sourceTimestamp: t0 + 500, records: { SOG: 5.2, Bad: 'x' } });
    await waitUntil(() => server.hub.history('Boat_hist').length === 2, 'ingest');

    const { socket, inbox } = await connect();
    try {
      const answer = await subscribe(inbox, socket, ['Boat_hist', 'Boat_other'], await identity.authorization());
      expect(answer).toEqual({ subscribed: true, boatKeys: ['Boat_hist', 'Boat_other'], windStationKeys: [] });
      const history = (await inbox.next(hasDatas)).datas as LiveItem[];
      expect(history.map((item) => [item.boatKey, item.sourceTimestamp, item.records])).toEqual([
        ['Boat_hist', t0, { SOG: 5.1 }],
        ['Boat_hist', t0 + 500, { SOG: 5.2 }],
      ]);

      const before = Date.now();
      await ingest(server, { boatKey: 'Boat_other', sourceTimestamp: before, records: { TWS: 12 } }, { boatKey: 'Boat_unsubscribed', sourceTimestamp: before, records: {} });
      const live = (await inbox.next(hasDatas)).datas as LiveItem[];
      expect(live).toHaveLength(1);
      expect(live[0]).toMatchObject({ boatKey: 'Boat_other', sourceTimestamp: before, records: { TWS: 12 } });
      expect(live[0]?.gatewayTimestamp).toBeGreaterThanOrEqual(before);
    } finally {
      socket.close();
    }
  });

  it.each([
    ['no token', async () => ''],
    ['a malformed token', async () => 'Bearer a.b.c'],
    ['a token signed by another key', (f: IdentityFixture) => f.foreignAuthorization()],
  ])('refuses a subscription with %s and streams nothing for it', async (_name, token) => {
    const { socket, inbox } = await connect();
    try {
      const answer = await subscribe(inbox, socket, ['Boat_secret'], await token(identity));
      expect(answer).toEqual({ subscribed: false, boatKeys: [], windStationKeys: [], error: 'Unauthorized' });
      await ingest(server, { boatKey: 'Boat_secret', sourceTimestamp: Date.now(), records: { SOG: 1 } });
      await waitUntil(() => server.hub.history('Boat_secret').length > 0, 'ingest');
      await delay(100);
      expect(inbox.received.filter(hasDatas)).toEqual([]);
    } finally {
      socket.close();
    }
  });

  it('unsubscribes, answers pings and ignores garbage without closing', async () => {
    const { socket, inbox } = await connect();
    try {
      await subscribe(inbox, socket, ['Boat_u'], await identity.authorization(), false);
      for (const garbage of ['not json', '[1,2]', 'null', '{"requestId":"x","whatever":1}', '{"subscriptionRequest":5}', '{"unsubscribeRequest":{}}']) {
        socket.send(garbage);
      }
      socket.send(Buffer.from([1, 2, 3]));
      const pingId = randomUUID();
      socket.send(JSON.stringify({ requestId: pingId, ping: Date.now() }));
      expect((await inbox.next(isAnswerTo(pingId))).pong).toEqual(expect.any(Number));

      const requestId = randomUUID();
      socket.send(JSON.stringify({ requestId, unsubscribeRequest: { boatKeys: ['Boat_u'], windStationKeys: [] } }));
      expect((await inbox.next(isAnswerTo(requestId))).unsubscribeResponse).toEqual({ boatKeys: ['Boat_u'], windStationKeys: [] });
      await ingest(server, { boatKey: 'Boat_u', sourceTimestamp: Date.now(), records: { SOG: 1 } });
      await waitUntil(() => server.hub.history('Boat_u').length > 0, 'ingest');
      await delay(100);
      expect(inbox.received.filter(hasDatas)).toEqual([]);
      expect(socket.readyState).toBe(WebSocket.OPEN);
    } finally {
      socket.close();
    }
  });

  it('pings the client and drops it when the pong does not come', async () => {
    const socket = new WebSocket(`ws://127.0.0.1:${server.port}/live`, LIVE2_PROTOCOL);
    const inbox = messages(socket);
    const closed = closeCode(socket);
    await opened(socket);
    const ping = await inbox.next((m) => m.ping !== undefined, 2000);
    expect(ping.requestId).toMatch(/^[0-9a-f-]{36}$/);
    expect(await closed).toBe(1006);
  });

  it('closes a connection that sends an oversized frame, and refuses upgrades without the subprotocol', async () => {
    const { socket } = await connect();
    const closed = closeCode(socket);
    socket.send('x'.repeat(MAX_MESSAGE_BYTES + 1));
    expect(await closed).toBe(1009);
    const plain = new WebSocket(`ws://127.0.0.1:${server.port}/live`);
    await expect(opened(plain)).rejects.toThrow('HTTP 400');
  });

  it('ignores malformed ingest datagrams and keeps taking good ones', async () => {
    const before = server.hub.receivedCount();
    await ingest(
      server,
      'garbage',
      '{"boatKey":"Boat_g"}',
      { boatKey: 'NotABoat', sourceTimestamp: 1, records: {} },
      { boatKey: 'Boat_g', sourceTimestamp: 'yesterday', records: {} },
      { boatKey: 'Boat_g', sourceTimestamp: Date.now(), records: [1] },
      { boatKey: 'Boat_g', sourceTimestamp: Date.now(), records: { SOG: 3 } },
    );
    await waitUntil(() => server.hub.receivedCount() > before, 'the good record');
    expect(server.hub.receivedCount()).toBe(before + 1);
    expect(server.hub.history('Boat_g').map((item) => item.records)).toEqual([{ SOG: 3 }]);
  });

  it('serves the older road: liveBoatData over graphql-transport-ws with the token in the address', async () => {
    const authorization = await identity.authorization();
    const client = createClient({
      url: `ws://127.0.0.1:${server.port}/graphql?token=${encodeURIComponent(authorization)}&fp=`,
      webSocketImpl: WebSocket,
      retryAttempts: 0,
    });
    const answers: unknown[] = [];
    const stop = client.subscribe(
      {
        operationName: 'LiveBoatData',
        query: `subscription LiveBoatData($key: ID!) { liveBoatData(key: $key) { __typename ... on LiveData {
          boat { key __typename } sourceTimestamp gatewayTimestamp metricValues { metric value __typename } } } }`,
        variables: { key: 'Boat_old' },
      },
      { next: (value) => answers.push(value.data), error: () => undefined, complete: () => undefined },
    );
    try {
      const sourceTimestamp = Date.parse('2026-12-15T10:00:00.250Z');
      for (let i = 0; i < 300 && answers.length === 0; i += 1) {
        await ingest(server, { boatKey: 'Boat_old', sourceTimestamp, records: { SOG: 6.5, TWA: -40 } });
        await delay(50);
      }
      const [first] = answers as { liveBoatData: Record<string, unknown> }[];
      expect(first?.liveBoatData).toMatchObject({
        __typename: 'LiveData',
        boat: { key: 'Boat_old', __typename: 'Boat' },
        sourceTimestamp: '2026-12-15T10:00:00.250Z',
        metricValues: [
          { metric: 'SOG', value: 6.5, __typename: 'MetricValue' },
          { metric: 'TWA', value: -40, __typename: 'MetricValue' },
        ],
      });
      expect(Date.parse(String(first?.liveBoatData.gatewayTimestamp))).toBeGreaterThan(sourceTimestamp);
    } finally {
      stop();
      await client.dispose();
    }
  });

  it('closes an older-road connection without a valid token with 4401', async () => {
    const socket = new WebSocket(`ws://127.0.0.1:${server.port}/graphql?token=${encodeURIComponent(await identity.foreignAuthorization())}`, 'graphql-transport-ws');
    const code = closeCode(socket);
    socket.once('open', () => socket.send(JSON.stringify({ type: 'connection_init' })));
    expect(await code).toBe(4401);
  });
});

describe('LiveHub', () => {
  const item = (key: string, sourceTimestamp: number, gatewayTimestamp: number): LiveItem => ({
    boatKey: key,
    sourceTimestamp,
    gatewayTimestamp,
    records: { SOG: 1 },
  });

  it('keeps a history bounded by age and by bytes, oldest dropped first, and notes the newest data time', () => {
    let now = 100_000;
    const hub = new LiveHub({ historyMs: 10_000, historyBytes: 10_000, now: () => now });
    for (let i = 0; i < 10; i += 1) hub.publish(item('Boat_a', 1000 + i, now - 20_000 + i * 2000));
    expect(hub.history('Boat_a').map((x) => x.sourceTimestamp)).toEqual([1005, 1006, 1007, 1008, 1009]);

    const bytes = JSON.stringify(item('Boat_b', 1, now)).length;
    const small = new LiveHub({ historyMs: 1e9, historyBytes: bytes * 3, now: () => now });
    for (let i = 0; i < 5; i += 1) small.publish(item('Boat_b', i, now));
    expect(small.history('Boat_b').map((x) => x.sourceTimestamp)).toEqual([2, 3, 4]);
    now += 1;
    expect(small.latest()).toEqual(new Map([['Boat_b', 4]]));
  });

  it.each([
    [{ boatKey: 'Boat_x', sourceTimestamp: 5, records: { A: 1, B: null, C: 'x', D: Infinity } }, { boatKey: 'Boat_x', sourceTimestamp: 5, gatewayTimestamp: 9, records: { A: 1 } }],
    [{ windStationKey: 'WindStation_1', sourceTimestamp: 5, records: {} }, { windStationKey: 'WindStation_1', sourceTimestamp: 5, gatewayTimestamp: 9, records: {} }],
    [{ boatKey: 'Boat_', sourceTimestamp: 5, records: {} }, undefined],
    [{ boatKey: 'Boat_x', sourceTimestamp: -1, records: {} }, undefined],
    [{ boatKey: 'Boat_x', sourceTimestamp: 5 }, undefined],
    [[], undefined],
    ['Boat_x', undefined],
  ])('reads the ingest record %j', (input, expected) => {
    expect(parseIngestRecord(input, 9)).toEqual(expected);
  });
});
