import { ApolloClient, gql, InMemoryCache } from '@apollo/client/core';
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it, vi } from 'vitest';
import WebSocket from 'ws';
import type { WebSocketClass } from './filteringWebSocket';
import { makeApiLink, timingLine, xlEndpointFor, type ApiAuthentication } from './apiLink';

const QUERY = gql`
  query Probe($n: Int) {
    probe(n: $n)
  }
`;

interface Received {
  readonly url: string;
  readonly headers: IncomingHttpHeaders;
  readonly body: { operationName?: string; query?: string };
}

/** A GraphQL endpoint on loopback that answers every POST with `answer`. */
async function startEndpoint(answer: (received: Received) => { status: number; body: unknown }) {
  const received: Received[] = [];
  const server: Server = createServer((request, response) => {
    let text = '';
    request.on('data', (chunk: Buffer) => (text += chunk.toString()));
    request.on('end', () => {
      const entry = { url: request.url ?? '', headers: request.headers, body: JSON.parse(text || '{}') };
      received.push(entry);
      const { status, body } = answer(entry);
      response.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(body));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  servers.push(server);
  return { url: `http://127.0.0.1:${port}/graphql`, received };
}

const servers: Server[] = [];
afterEach(async () => {
  await Promise.all(servers.splice(0).map((server) => new Promise((resolve) => server.close(resolve))));
});

/** The controller's side of the chain; the host behind it cannot run in a unit test. */
function controller(signedIn: boolean, header: () => Promise<string | undefined> = async () => (signedIn ? 'Bearer token-1' : undefined)) {
  let releaseUpdate: () => void = () => undefined;
  const auth = {
    getAuthorizationHeader: vi.fn(header),
    isSignedIn: vi.fn(() => signedIn),
    reportUnauthorized: vi.fn(),
    getUpdatedState: vi.fn(() => new Promise<void>((resolve) => (releaseUpdate = resolve))),
    getCurrentUserClaims: () => (signedIn ? { sub: 'u1' } : undefined),
    addStateChangeCallback: vi.fn(),
  } satisfies ApiAuthentication;
  return { auth, finishRecovery: () => releaseUpdate() };
}

function clientFor(httpEndpoint: string, auth?: ApiAuthentication, extra: { isAuthorizationMandatory?: boolean; websocketEndpoint?: string } = {}) {
  const { link } = makeApiLink({ httpEndpoint, authenticationController: auth, webSocket: { webSocketImpl: WebSocket as unknown as WebSocketClass }, ...extra });
  return new ApolloClient({ link, cache: new InMemoryCache() });
}

let counter = 0;
/** Each call a distinct operation, so the client does not merge simultaneous ones. */
const query = (client: ApolloClient<unknown>, context?: Record<string, unknown>) => client.query({ query: QUERY, variables: { n: counter++ }, fetchPolicy: 'no-cache', context });

describe('request chain', () => {
  it('asks for the header per request and reports ten simultaneous 401s once', async () => {
    const endpoint = await startEndpoint(() => ({ status: 401, body: { errors: [{ message: 'no' }] } }));
    const { auth, finishRecovery } = controller(true);
    const client = clientFor(endpoint.url, auth);
    const results = await Promise.allSettled(Array.from({ length: 10 }, () => query(client)));
    expect(results.every((r) => r.status === 'rejected')).toBe(true);
    expect(auth.getAuthorizationHeader).toHaveBeenCalledTimes(10);
    expect(auth.reportUnauthorized).toHaveBeenCalledTimes(1);
    expect(auth.getUpdatedState).toHaveBeenCalledTimes(1);
    expect(endpoint.received).toHaveLength(10);
    for (const { headers } of endpoint.received) {
      expect(headers.authorization).toBe('Bearer token-1');
      expect(headers).toHaveProperty('x-fingerprints');
    }
    // Once the recovery has finished, the next burst starts one more.
    finishRecovery();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await Promise.allSettled([query(client), query(client)]);
    expect(auth.reportUnauthorized).toHaveBeenCalledTimes(2);
  });

  it('treats a GraphQL error coded UNAUTHENTICATED as unauthenticated and still hands the error to the caller', async () => {
    const endpoint = await startEndpoint(() => ({ status: 200, body: { errors: [{ message: 'expired', extensions: { code: 'UNAUTHENTICATED' } }] } }));
    const { auth } = controller(true);
    await expect(query(clientFor(endpoint.url, auth))).rejects.toThrow('expired');
    expect(auth.reportUnauthorized).toHaveBeenCalledTimes(1);
  });

  it('while signed out sends no Authorization and starts no recovery', async () => {
    const endpoint = await startEndpoint(() => ({ status: 401, body: {} }));
    const { auth } = controller(false);
    await expect(query(clientFor(endpoint.url, auth))).rejects.toThrow();
    expect(endpoint.received[0]?.headers.authorization).toBeUndefined();
    expect(auth.reportUnauthorized).not.toHaveBeenCalled();
  });

  it('a failing header source fails the request as a 401, passes network failures as they are, and is ignored when login is optional', async () => {
    const endpoint = await startEndpoint(() => ({ status: 200, body: { data: { probe: 'ok' } } }));
    const broken = controller(true, async () => Promise.reject(new Error('host gone')));
    await expect(query(clientFor(endpoint.url, broken.auth))).rejects.toThrow('host gone');
    expect(broken.auth.reportUnauthorized).toHaveBeenCalledTimes(1);

    const offline = controller(true, async () => Promise.reject(Object.assign(new Error('offline'), { code: 'NetworkError' })));
    await expect(query(clientFor(endpoint.url, offline.auth))).rejects.toThrow('offline');
    expect(offline.auth.reportUnauthorized).not.toHaveBeenCalled();

    const optional = controller(true, async () => Promise.reject(new Error('host gone')));
    const answer = await query(clientFor(endpoint.url, optional.auth, { isAuthorizationMandatory: false }));
    expect(answer.data).toEqual({ probe: 'ok' });
    expect(endpoint.received).toHaveLength(1);
  });

  it('sends xl operations to the large-request endpoint and forced WebSocket operations with long bodies over HTTP', async () => {
    const endpoint = await startEndpoint(() => ({ status: 200, body: { data: { probe: 'ok' } } }));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const client = clientFor(endpoint.url, undefined, { websocketEndpoint: 'ws://127.0.0.1:9/never' });
    await query(client, { xl: true });
    await query(client);
    const long = gql`query Long { probe(text: "${'x'.repeat(32_000)}") }`;
    await client.query({ query: long, fetchPolicy: 'no-cache', context: { websocket: true } });
    expect(endpoint.received.map((r) => r.url)).toEqual(['/graphql-xl', '/graphql', '/graphql']);
    expect(warn).toHaveBeenCalledWith('Executing WebSocket query Long via HTTP as body length exceeds 32KB');
    warn.mockRestore();
  });
});

describe('timingLine and xlEndpointFor', () => {
  it.each([
    ['HTTP', 12.4, 'AllBoats', undefined, '[HTTP]      12 ms - AllBoats'],
    ['WebSocket', 1234567.8, 'LiveBoatsChanged', undefined, '[WebS] 1,234,568 ms - LiveBoatsChanged'],
    ['XL', 5, 'Big', 'https://console/x', '[XL  ]       5 ms - Big https://console/x'],
  ])('%s %d ms', (type, ms, name, url, line) => {
    expect(timingLine(type, ms, name, url)).toBe(line);
  });

  it('replaces only a trailing /graphql', () => {
    expect(xlEndpointFor('https://api.example/graphql')).toBe('https://api.example/graphql-xl');
    expect(xlEndpointFor('https://api.example/graphql/v2')).toBe('https://api.example/graphql/v2');
  });
});
