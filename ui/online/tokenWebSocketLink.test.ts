import { ApolloClient, gql, InMemoryCache } from '@apollo/client/core';
import { useServer } from 'graphql-ws/use/ws';
import { createRequire } from 'node:module';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import WebSocket, { WebSocketServer } from 'ws';
import { makeApiLink, type ApiAuthentication } from './apiLink';
import { MAX_FRAME_CHARACTERS, refuseGraphQLFrame, type WebSocketClass } from './filteringWebSocket';
import { webSocketUrlFor } from './tokenWebSocketLink';

describe('webSocketUrlFor', () => {
  it.each([
    [{ Authorization: 'Bearer a.b_c-d', 'X-Fingerprints': 'bp_123,ls_0f' }, 'ws://h/ws?token=Bearer%20a.b_c-d&fp=bp_123%2Cls_0f'],
    [{ Authorization: 'Bearer x+y/z=', 'X-Fingerprints': '' }, 'ws://h/ws?token=Bearer%20x%2By%2Fz%3D&fp='],
    [{ 'X-Fingerprints': 'ls_1' }, 'ws://h/ws?fp=ls_1'],
    [undefined, 'ws://h/ws?fp='],
    [{ Authorization: 'Bearer t', 'X-Fingerprints': 'f', 'X-Impersonated-User': 'a b&c' }, 'ws://h/ws?token=Bearer%20t&fp=f&impersonate=a%20b%26c'],
  ])('%o', (headers, url) => {
    expect(webSocketUrlFor('ws://h/ws', headers)).toBe(url);
  });
});

// The server must build its schema with the graphql module that graphql-ws itself loads in Node.
const { buildSchema } = createRequire(import.meta.url)('graphql') as typeof import('graphql');
const schema = buildSchema(`
  type Query { unused: Int }
  type Subscription { ticks: Int }
`);

/** A "graphql-transport-ws" server that records the address of every connection. */
async function startServer() {
  const server = new WebSocketServer({ port: 0, host: '127.0.0.1' });
  await new Promise<void>((resolve) => server.once('listening', resolve));
  const connections: string[] = [];
  server.on('connection', (_, request) => connections.push(request.url ?? ''));
  const cleanup = useServer(
    {
      schema,
      roots: {
        subscription: {
          async *ticks() {
            for (let i = 0; ; i++) {
              yield { ticks: i };
              await new Promise((resolve) => setTimeout(resolve, 50));
            }
          },
        },
      },
    },
    server,
  );
  const { port } = server.address() as AddressInfo;
  stops.push(async () => {
    await cleanup.dispose();
    await new Promise((resolve) => server.close(resolve));
  });
  return {
    url: `ws://127.0.0.1:${port}/ws`,
    connections,
    /** Sockets open now. */
    open: () => [...server.clients],
  };
}

/** A signed-in user whose state-change callbacks are counted; `user` may be swapped. */
function fakeAuthentication() {
  const state = { user: { sub: 'u1', token: 'Bearer tok-1' } };
  const callbacks = new Set<() => void>();
  const auth: ApiAuthentication = {
    getAuthorizationHeader: async () => state.user.token,
    isSignedIn: () => true,
    reportUnauthorized: () => undefined,
    getUpdatedState: async () => undefined,
    getCurrentUserClaims: () => ({ sub: state.user.sub }),
    addStateChangeCallback: (callback) => {
      callbacks.add(callback);
      return () => callbacks.delete(callback);
    },
  };
  return { state, callbacks, auth };
}

const stops: (() => Promise<void>)[] = [];
afterEach(async () => {
  for (const stop of stops.splice(0)) await stop();
});

const waitUntil = async (condition: () => boolean, ms = 10_000) => {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
};

describe('TokenWebSocketLink2 against a graphql-transport-ws server', () => {
  it('connects with the token in its address, reconnects with the new token when the user changes, and lets go of both on dispose', async () => {
    const server = await startServer();
    const { state, callbacks, auth } = fakeAuthentication();
    const { link, dispose } = makeApiLink({ websocketEndpoint: server.url, authenticationController: auth, webSocket: { webSocketImpl: WebSocket as unknown as WebSocketClass } });
    const client = new ApolloClient({ link, cache: new InMemoryCache() });
    const values: number[] = [];
    const subscription = client.subscribe({ query: gql`subscription Ticks { ticks }` }).subscribe({ next: (r) => values.push(r.data?.ticks as number) });

    await waitUntil(() => values.length >= 2);
    expect(server.connections).toHaveLength(1);
    expect(server.connections[0]).toMatch(/^\/ws\?token=Bearer%20tok-1&fp=/);

    // The same user again changes nothing; another user ends the connection at once.
    callbacks.forEach((callback) => callback());
    state.user = { sub: 'u2', token: 'Bearer tok-2' };
    // The next connection is made with the latest operation's credentials.
    const next = client.subscribe({ query: gql`subscription Ticks2 { ticks }` }).subscribe({ next: () => undefined });
    callbacks.forEach((callback) => callback());
    await waitUntil(() => server.connections.length >= 2);
    expect(server.connections[1]).toMatch(/^\/ws\?token=Bearer%20tok-2&fp=/);
    const before = values.length;
    await waitUntil(() => values.length > before + 1);

    // Disposed, it no longer follows the sign-in state and its socket closes.
    expect(callbacks.size).toBe(1);
    dispose();
    expect(callbacks.size).toBe(0);
    await waitUntil(() => server.open().length === 0);
    subscription.unsubscribe();
    next.unsubscribe();
  }, 20_000);

  it('drops frames the protocol client would choke on and keeps the subscription and its connection', async () => {
    const server = await startServer();
    const { auth } = fakeAuthentication();
    const { link, dispose } = makeApiLink({ websocketEndpoint: server.url, authenticationController: auth, webSocket: { webSocketImpl: WebSocket as unknown as WebSocketClass } });
    stops.push(async () => dispose());
    const client = new ApolloClient({ link, cache: new InMemoryCache() });
    const values: number[] = [];
    const errors: unknown[] = [];
    const subscription = client
      .subscribe({ query: gql`subscription Ticks { ticks }` })
      .subscribe({ next: (r) => values.push(r.data?.ticks as number), error: (error: unknown) => errors.push(error) });
    await waitUntil(() => values.length >= 1);

    const socket = server.open()[0] as WebSocket;
    for (const frame of ['not json', '[1]', 'null', '{"type":"bogus"}', '{"id":"1"}', 'x'.repeat(MAX_FRAME_CHARACTERS + 1), Buffer.from([1, 2, 3])]) socket.send(frame);
    const before = values.length;
    await waitUntil(() => values.length > before + 2);
    expect(errors).toEqual([]);
    expect(server.connections).toHaveLength(1);
    subscription.unsubscribe();
  }, 20_000);
});

describe('refuseGraphQLFrame', () => {
  it.each([
    ['{"type":"next","id":"1","payload":{}}', undefined],
    ['{"type":"connection_ack"}', undefined],
    [new ArrayBuffer(2), 'not a text frame'],
    ['x'.repeat(MAX_FRAME_CHARACTERS + 1), `oversized frame (${MAX_FRAME_CHARACTERS + 1} characters)`],
    ['{"type":', 'not JSON'],
    ['42', 'not a JSON object'],
    ['{"type":"subscribe"}', 'unknown message type "subscribe"'],
    ['{}', 'unknown message type undefined'],
  ])('%#', (data, reason) => {
    expect(refuseGraphQLFrame(data)).toBe(reason);
  });
});
