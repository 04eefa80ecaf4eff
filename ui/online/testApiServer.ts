// A GraphQL API on loopback for the page's tests: the boat list and the server time over HTTP
// (a JSON POST executed by graphql), boat list changes over "graphql-transport-ws" (graphql-ws) at "/ws".

import { useServer } from 'graphql-ws/use/ws';
import { createServer, type Server } from 'node:http';
import { createRequire } from 'node:module';
import type { AddressInfo } from 'node:net';
import { WebSocketServer } from 'ws';
import type { BoatsChanged, LiveBoat } from './operations';

// The schema must be built with the graphql module that graphql-ws loads in Node.
const { buildSchema, graphql } = createRequire(import.meta.url)('graphql') as typeof import('graphql');

const SCHEMA = buildSchema(`
  type Query { allBoats: [Boat!]!  currentTime: String! }
  type Subscription { boatsChanged: BoatsChanged! }
  type Boat { key: ID!  name: String  boatLength: Float  gpsOffset: Float  liveDataStatus: LiveDataStatus }
  type LiveDataStatus { websocketUrl: String  websocketUrl2: String  lastDataTimestamp: String }
  type BoatsChanged { createdBoats: [Boat!]!  updatedBoats: [Boat!]!  deletedBoats: [Boat!]! }
`);

export interface TestApiServer {
  readonly httpEndpoint: string;
  readonly websocketEndpoint: string;
  boats: LiveBoat[];
  /** The server's clock offset from the machine's, milliseconds. */
  clockOffsetMs: number;
  /** Operation names in the order they arrived over HTTP. */
  readonly operations: string[];
  /** The Authorization header of each HTTP request ('' when absent). */
  readonly authorizations: string[];
  /** Sends a change event to every subscriber. */
  publish(change: Partial<BoatsChanged>): void;
  /** Resolves once `count` subscribers are listening. */
  subscribers(count: number): Promise<void>;
  stop(): Promise<void>;
}

/** Listens on `port` (any free one by default). */
export async function startTestApiServer(port = 0): Promise<TestApiServer> {
  const listeners = new Set<(change: BoatsChanged) => void>();
  const state = {
    boats: [] as LiveBoat[],
    clockOffsetMs: 0,
    operations: [] as string[],
    authorizations: [] as string[],
  };
  const root = {
    allBoats: () => state.boats,
    currentTime: () => new Date(Date.now() + state.clockOffsetMs).toISOString(),
  };
  const http: Server = createServer((request, response) => {
    let text = '';
    request.on('data', (chunk: Buffer) => (text += chunk.toString()));
    request.on('end', () => {
      const body = JSON.parse(text || '{}') as { query?: string; variables?: Record<string, unknown>; operationName?: string };
      state.operations.push(String(body.operationName));
      state.authorizations.push(request.headers.authorization ?? '');
      graphql({ schema: SCHEMA, source: body.query ?? '', variableValues: body.variables, operationName: body.operationName, rootValue: root }).then(
        (result) => response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(result)),
        () => response.writeHead(500).end(),
      );
    });
  });
  const sockets = new WebSocketServer({ server: http, path: '/ws' });
  const wsServer = useServer(
    {
      schema: SCHEMA,
      roots: {
        subscription: {
          async *boatsChanged() {
            const queue: BoatsChanged[] = [];
            let wake: (() => void) | undefined;
            const listener = (change: BoatsChanged) => {
              queue.push(change);
              wake?.();
            };
            listeners.add(listener);
            try {
              for (;;) {
                while (queue.length > 0) yield { boatsChanged: queue.shift() };
                await new Promise<void>((resolve) => (wake = resolve));
              }
            } finally {
              listeners.delete(listener);
            }
          },
        },
      },
    },
    sockets,
  );
  await new Promise<void>((resolve) => http.listen(port, '127.0.0.1', resolve));
  const bound = (http.address() as AddressInfo).port;
  return {
    httpEndpoint: `http://127.0.0.1:${bound}/graphql`,
    websocketEndpoint: `ws://127.0.0.1:${bound}/ws`,
    get boats() {
      return state.boats;
    },
    set boats(boats: LiveBoat[]) {
      state.boats = boats;
    },
    get clockOffsetMs() {
      return state.clockOffsetMs;
    },
    set clockOffsetMs(offset: number) {
      state.clockOffsetMs = offset;
    },
    operations: state.operations,
    authorizations: state.authorizations,
    publish(change) {
      const full: BoatsChanged = { createdBoats: [], updatedBoats: [], deletedBoats: [], ...change };
      listeners.forEach((listener) => listener(full));
    },
    async subscribers(count) {
      while (listeners.size < count) await new Promise((resolve) => setTimeout(resolve, 10));
    },
    async stop() {
      await wsServer.dispose();
      sockets.clients.forEach((client) => client.terminate());
      await new Promise((resolve) => sockets.close(resolve));
      http.closeAllConnections();
      await new Promise((resolve) => http.close(resolve));
    },
  };
}
