import { createSocket } from 'node:dgram';
import { createClient } from 'graphql-ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { closeCode, delay, startIdentityFixture, type IdentityFixture } from '../common/testing';
import { startLiveServer, type LiveServer } from '../live/server';
import { boatsFromSettings, BoatStore, LAST_DATA_ANNOUNCE_STEP_MS, type Boat } from './boatStore';
import { MAX_REQUEST_BYTES, startApiServer, type ApiServer } from './server';

const BOATS = boatsFromSettings(
  [
    { key: 'Boat_a', name: 'Alpha', boatLength: 12, gpsOffset: 0.5, road: 'live2' },
    { key: 'Boat_b', name: 'Bravo', boatLength: 9.5, gpsOffset: 0.4, road: 'graphql' },
  ],
  { liveDataWsUrl: 'ws://127.0.0.1:1/live', liveDataGraphqlWsUrl: 'ws://127.0.0.1:1/graphql' },
);

const ALL_BOATS = `fragment liveBoatData on Boat { key name boatLength gpsOffset liveDataStatus { websocketUrl websocketUrl2 lastDataTimestamp __typename } __typename }
query AllBoats { boats: allBoats { ...liveBoatData __typename } }`;
const BOATS_CHANGED = `subscription LiveBoatsChanged { boatsChanged {
  createdBoats { key name __typename } updatedBoats { key name __typename } deletedBoats { key __typename } __typename } }`;

const noLog = (line: string) => void (process.env.SERVICES_TEST_LOG && console.log(line));

describe('API stand-in', { timeout: 60_000 }, () => {
  let identity: IdentityFixture;
  let live: LiveServer;
  let api: ApiServer;
  let url: string;

  beforeAll(async () => {
    identity = await startIdentityFixture();
    live = await startLiveServer({ port: 0, ingestPort: 0, live2Path: '/live', graphqlPath: '/graphql', checker: identity.checker, log: noLog });
    api = await startApiServer({
      port: 0,
      graphqlPath: '/graphql',
      graphqlWsPath: '/ws',
      checker: identity.checker,
      boats: BOATS,
      liveStatusUrl: `http://127.0.0.1:${live.port}/status`,
      log: noLog,
    });
    url = `http://127.0.0.1:${api.port}`;
  });
  afterAll(async () => {
    await api?.close();
    await live?.close();
    await identity?.close();
  });

  const post = (body: string, authorization?: string) =>
    fetch(`${url}/graphql`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...(authorization ? { authorization } : {}) },
      body,
    });

  it('answers AllBoats and CurrentTime over HTTP for a token of the identity provider, with CORS', async () => {
    const authorization = await identity.authorization();
    const response = await post(JSON.stringify({ operationName: 'AllBoats', query: ALL_BOATS }), authorization);
    expect(response.status).toBe(200);
    expect(response.headers.get('access-control-allow-origin')).toBe('*');
    const { data } = (await response.json()) as { data: { boats: Boat[] } };
    expect(data.boats).toEqual([
      {
        __typename: 'Boat',
        key: 'Boat_a',
        name: 'Alpha',
        boatLength: 12,
        gpsOffset: 0.5,
        liveDataStatus: { __typename: 'LiveDataStatus', websocketUrl: 'ws://127.0.0.1:1/graphql', websocketUrl2: 'ws://127.0.0.1:1/live', lastDataTimestamp: null },
      },
      {
        __typename: 'Boat',
        key: 'Boat_b',
        name: 'Bravo',
        boatLength: 9.5,
        gpsOffset: 0.4,
        liveDataStatus: { __typename: 'LiveDataStatus', websocketUrl: 'ws://127.0.0.1:1/graphql', websocketUrl2: null, lastDataTimestamp: null },
      },
    ]);

    const before = Date.now();
    const time = await post(JSON.stringify({ operationName: 'CurrentTime', query: 'query CurrentTime { currentTime }' }), authorization);
    const { currentTime } = ((await time.json()) as { data: { currentTime: string } }).data;
    expect(currentTime).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Date.parse(currentTime)).toBeGreaterThanOrEqual(before - 5);
    expect(Date.parse(currentTime)).toBeLessThanOrEqual(Date.now() + 5);
  });

  it('answers a CORS preflight for the headers the page sends', async () => {
    const response = await fetch(`${url}/graphql`, {
      method: 'OPTIONS',
      headers: { origin: 'veyra://app', 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization,x-fingerprints,content-type' },
    });
    expect(response.status).toBe(204);
    expect(response.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('x-fingerprints');
    expect(response.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('authorization');
  });

  it.each([
    ['no token', async () => undefined],
    ['a token that is not a JWT', async () => 'Bearer not-a-token'],
    ['a token of another scheme', async (f: IdentityFixture) => (await f.authorization()).replace('Bearer', 'Basic')],
    ['a token signed by another key', (f: IdentityFixture) => f.foreignAuthorization()],
  ])('refuses %s with 401 UNAUTHENTICATED, CORS headers included', async (_name, token) => {
    const response = await post(JSON.stringify({ query: '{ currentTime }' }), await token(identity));
    expect(response.status).toBe(401);
    expect(response.headers.get('access-control-allow-origin')).toBe('*');
    const body = (await response.json()) as { errors: { extensions: { code: string } }[] };
    expect(body.errors[0]?.extensions.code).toBe('UNAUTHENTICATED');
  });

  it('refuses an expired token of the identity provider', async () => {
    const shortLived = await startIdentityFixture(4);
    const server = await startApiServer({ port: 0, graphqlPath: '/graphql', graphqlWsPath: '/ws', checker: shortLived.checker, boats: [], log: noLog });
    try {
      const authorization = await shortLived.authorization();
      const ask = () =>
        fetch(`http://127.0.0.1:${server.port}/graphql`, {
          method: 'POST',
          headers: { 'content-type': 'application/json', authorization },
          body: JSON.stringify({ query: '{ currentTime }' }),
        });
      expect((await ask()).status).toBe(200);
      await delay(4200);
      expect((await ask()).status).toBe(401);
    } finally {
      await server.close();
      await shortLived.close();
    }
  });

  it('answers bad requests with GraphQL errors and refuses oversized bodies', async () => {
    const authorization = await identity.authorization();
    const unknownField = await post(JSON.stringify({ query: '{ allBoats { secret } }' }), authorization);
    // Answered as application/json, so validation errors come with 200 (GraphQL over HTTP).
    expect(unknownField.status).toBe(200);
    expect(((await unknownField.json()) as { errors: { message: string }[] }).errors[0]?.message).toContain('secret');
    expect((await post('{not json', authorization)).status).toBe(400);
    const huge = await post(JSON.stringify({ query: `{ currentTime }#${'x'.repeat(MAX_REQUEST_BYTES)}` }), authorization);
    expect(huge.status).toBe(413);
    // Still serving.
    expect((await post(JSON.stringify({ query: '{ currentTime }' }), authorization)).status).toBe(200);
  });

  it('publishes boatsChanged over graphql-transport-ws with the token in the address', async () => {
    const authorization = await identity.authorization();
    const client = createClient({
      url: `ws://127.0.0.1:${api.port}/ws?token=${encodeURIComponent(authorization).replace(/\+/g, '%20')}&fp=`,
      webSocketImpl: WebSocket,
      retryAttempts: 0,
    });
    const events: unknown[] = [];
    const ended = new Promise<unknown>((resolve) => {
      const stop = client.subscribe(
        { query: BOATS_CHANGED, operationName: 'LiveBoatsChanged' },
        { next: (value) => events.push(value.data), error: resolve, complete: () => resolve('complete') },
      );
      void delay(10_000).then(stop);
    });
    try {
      // The subscription is in place once the store has a listener.
      for (let i = 0; i < 150 && events.length === 0; i += 1) {
        api.store.apply([{ ...BOATS[0]!, key: 'Boat_probe', name: 'Probe' }]);
        api.store.apply([], ['Boat_probe']);
        await delay(100);
      }
      events.length = 0;
      api.store.apply([{ ...BOATS[1]!, name: 'Bravo II' }, { ...BOATS[0]!, key: 'Boat_c', name: 'Charlie' }], ['Boat_a']);
      for (let i = 0; i < 500 && events.length === 0; i += 1) await delay(20);
      expect(events).toEqual([
        {
          boatsChanged: {
            __typename: 'BoatsChanged',
            createdBoats: [{ __typename: 'Boat', key: 'Boat_c', name: 'Charlie' }],
            updatedBoats: [{ __typename: 'Boat', key: 'Boat_b', name: 'Bravo II' }],
            deletedBoats: [{ __typename: 'Boat', key: 'Boat_a' }],
          },
        },
      ]);
    } finally {
      await client.dispose();
      await ended;
      api.store.apply(BOATS, ['Boat_c']);
    }
  });

  it.each([
    ['no token', async () => ''],
    ['a token signed by another key', async (f: IdentityFixture) => `?token=${encodeURIComponent(await f.foreignAuthorization())}`],
  ])('closes a WebSocket with %s with 4401', async (_name, query) => {
    const socket = new WebSocket(`ws://127.0.0.1:${api.port}/ws${await query(identity)}`, 'graphql-transport-ws');
    const code = closeCode(socket);
    socket.once('open', () => socket.send(JSON.stringify({ type: 'connection_init' })));
    expect(await code).toBe(4401);
  });

  it('takes lastDataTimestamp from the live-data service and announces it when it first appears', async () => {
    const authorization = await identity.authorization();
    const sender = createSocket('udp4');
    const sourceTimestamp = Date.now() - 1000;
    await new Promise<void>((resolve) =>
      sender.send(JSON.stringify({ boatKey: 'Boat_b', sourceTimestamp, records: { SOG: 5 } }), live.ingestPort, '127.0.0.1', () => resolve()),
    );
    sender.close();
    const changes: unknown[] = [];
    const stop = api.store.listen((change) => changes.push(change));
    try {
      for (let i = 0; i < 500 && live.hub.receivedCount() === 0; i += 1) await delay(20);
      await api.pollLiveStatus();
      const response = await post(JSON.stringify({ query: '{ allBoats { key liveDataStatus { lastDataTimestamp } } }' }), authorization);
      const { data } = (await response.json()) as { data: { allBoats: { key: string; liveDataStatus: { lastDataTimestamp: string | null } }[] } };
      expect(data.allBoats.find((b) => b.key === 'Boat_b')?.liveDataStatus.lastDataTimestamp).toBe(new Date(sourceTimestamp).toISOString());
      expect(changes).toHaveLength(1);
    } finally {
      stop();
    }
  });
});

describe('BoatStore', () => {
  it('announces a last-data time once, then only when it moved on by a minute', () => {
    const store = new BoatStore(BOATS);
    const announced: string[] = [];
    store.listen((change) => announced.push(...change.updatedBoats.map((b) => `${b.key}@${b.liveDataStatus?.lastDataTimestamp}`)));
    const t = Date.parse('2026-12-15T10:00:00.000Z');
    store.noteLastData(new Map([['Boat_a', t], ['Boat_unknown', t]]));
    store.noteLastData(new Map([['Boat_a', t + LAST_DATA_ANNOUNCE_STEP_MS - 1]]));
    store.noteLastData(new Map([['Boat_a', t + LAST_DATA_ANNOUNCE_STEP_MS]]));
    expect(announced).toEqual(['Boat_a@2026-12-15T10:00:00.000Z', 'Boat_a@2026-12-15T10:01:00.000Z']);
    expect(store.list().map((b) => b.key)).toEqual(['Boat_a', 'Boat_b']);
  });
});
