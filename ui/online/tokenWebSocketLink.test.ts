import { ApolloClient, gql, InMemoryCache } from '@apollo/client/core';
import { useServer } from 'graphql-ws/use/ws';
import { createRequire } from 'node:module';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import WebSocket, { WebSocketServer } from 'ws';
import { makeApiLink, type ApiAuthentication } from './apiLink';
import type { WebSocketClass } from './filteringWebSocket';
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
  return { url: `ws://127.0.0.1:${port}/ws`, connections };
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
  it('connects with the token in its address and reconnects with the new token when the user changes', async () => {
    const server = await startServer();
    let user = { sub: 'u1', token: 'Bearer tok-1' };
    const callbacks: (() => void)[] = [];
    const auth: ApiAuthentication = {
      getAuthorizationHeader: async () => user.token,
      isSignedIn: () => true,
      reportUnauthorized: () => undefined,
      getUpdatedState: async () => undefined,
      getCurrentUserClaims: () => ({ sub: user.sub }),
      addStateChangeCallback: (callback) => callbacks.push(callback),
    };
    const { link } = makeApiLink({ websocketEndpoint: server.url, authenticationController: auth, webSocket: { webSocketImpl: WebSocket as unknown as WebSocketClass } });
    const client = new ApolloClient({ link, cache: new InMemoryCache() });
    const values: number[] = [];
    const subscription = client.subscribe({ query: gql`subscription Ticks { ticks }` }).subscribe({ next: (r) => values.push(r.data?.ticks as number) });

    await waitUntil(() => values.length >= 2);
    expect(server.connections).toHaveLength(1);
    expect(server.connections[0]).toMatch(/^\/ws\?token=Bearer%20tok-1&fp=/);

    // The same user again changes nothing; another user ends the connection at once.
    callbacks.forEach((callback) => callback());
    user = { sub: 'u2', token: 'Bearer tok-2' };
    // The next connection is made with the latest operation's credentials.
    const next = client.subscribe({ query: gql`subscription Ticks2 { ticks }` }).subscribe({ next: () => undefined });
    callbacks.forEach((callback) => callback());
    await waitUntil(() => server.connections.length >= 2);
    expect(server.connections[1]).toMatch(/^\/ws\?token=Bearer%20tok-2&fp=/);
    const before = values.length;
    await waitUntil(() => values.length > before + 1);
    subscription.unsubscribe();
    next.unsubscribe();
  }, 20_000);
});
