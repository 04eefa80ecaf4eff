/**
 * The local API stand-in: GraphQL queries over HTTP (graphql-http) and subscriptions over
 * "graphql-transport-ws" (graphql-ws on ws), on 127.0.0.1. Every request needs an access token of
 * the local identity provider: a missing, expired or foreign one gets HTTP 401 (with an
 * UNAUTHENTICATED error) or, on the socket, close code 4401.
 * The boats live in memory; their `lastDataTimestamp` follows the live-data service's status.
 */
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { createHandler } from 'graphql-http';
import type { AccessTokenChecker } from '../common/accessToken';
import { graphqlWebSocket, routeUpgrades } from '../common/graphqlWebSocket';
import { BodyTooLarge, closeServer, CORS_HEADERS, listen, readBody, sendJson } from '../common/http';
import { BoatStore, type Boat } from './boatStore';
import { apiSchema } from './schema';

/** Largest GraphQL request body accepted over HTTP. */
export const MAX_REQUEST_BYTES = 256 * 1024;
const STATUS_POLL_MS = 5000;

export interface ApiServerOptions {
  readonly port: number;
  readonly graphqlPath: string;
  readonly graphqlWsPath: string;
  readonly checker: AccessTokenChecker;
  readonly boats: readonly Boat[];
  /** Address of the live-data service's status document; polled for the boats' last data times. */
  readonly liveStatusUrl?: string;
  readonly log: (line: string) => void;
}

export interface ApiServer {
  readonly port: number;
  readonly store: BoatStore;
  /** Reads the live-data service's status once (the poller does it every few seconds). */
  pollLiveStatus(): Promise<void>;
  close(): Promise<void>;
}

function unauthorized(res: ServerResponse, status: number, message: string): void {
  sendJson(res, status, { errors: [{ message, extensions: { code: status === 401 ? 'UNAUTHENTICATED' : 'UNAVAILABLE' } }] });
}

export async function startApiServer(options: ApiServerOptions): Promise<ApiServer> {
  const { checker, log } = options;
  const store = new BoatStore(options.boats);
  const schema = apiSchema(store);
  const graphql = createHandler<IncomingMessage, undefined>({ schema });

  async function handleGraphql(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const token = await checker.check(req.headers.authorization);
    if (!token.ok) {
      log(`request refused: ${token.reason}`);
      if (token.unavailable) unauthorized(res, 503, 'Identity provider unavailable');
      else unauthorized(res, 401, 'Unauthorized');
      return;
    }
    let body: string;
    try {
      body = await readBody(req, MAX_REQUEST_BYTES);
    } catch (error) {
      if (error instanceof BodyTooLarge) sendJson(res, 413, { errors: [{ message: 'Request too large' }] });
      else res.destroy();
      return;
    }
    const [text, init] = await graphql({
      method: req.method ?? 'GET',
      url: req.url ?? '/',
      headers: req.headers,
      body,
      raw: req,
      context: undefined,
    });
    res.writeHead(init.status, init.statusText, { ...CORS_HEADERS, 'Cache-Control': 'no-store', ...init.headers });
    res.end(text);
  }

  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://localhost').pathname;
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS_HEADERS);
      res.end();
      return;
    }
    if (path !== options.graphqlPath) {
      sendJson(res, 404, { errors: [{ message: 'Not found' }] });
      return;
    }
    handleGraphql(req, res).catch((error: unknown) => {
      log(`request failed: ${error instanceof Error ? error.stack ?? error.message : String(error)}`);
      if (!res.headersSent) sendJson(res, 500, { errors: [{ message: 'Internal error' }] });
      else res.destroy();
    });
  });
  server.headersTimeout = 10_000;
  server.requestTimeout = 30_000;

  const sockets = graphqlWebSocket({ schema, checker, log });
  server.on('upgrade', routeUpgrades(new Map([[options.graphqlWsPath, sockets]])));
  const port = await listen(server, options.port);

  let statusReachable: boolean | undefined;
  async function pollLiveStatus(): Promise<void> {
    if (!options.liveStatusUrl) return;
    try {
      const response = await fetch(options.liveStatusUrl, { signal: AbortSignal.timeout(2000) });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const status = (await response.json()) as { boats?: unknown };
      const latest = new Map<string, number>();
      if (status.boats && typeof status.boats === 'object') {
        for (const [key, time] of Object.entries(status.boats)) if (typeof time === 'number') latest.set(key, time);
      }
      if (statusReachable !== true) log('live-data status reachable');
      statusReachable = true;
      store.noteLastData(latest);
    } catch (error) {
      if (statusReachable !== false) log(`live-data status unreachable: ${error instanceof Error ? error.message : String(error)}`);
      statusReachable = false;
    }
  }
  const poller = options.liveStatusUrl ? setInterval(() => void pollLiveStatus(), STATUS_POLL_MS) : undefined;
  void pollLiveStatus();

  return {
    port,
    store,
    pollLiveStatus,
    async close() {
      clearInterval(poller);
      await sockets.close();
      await closeServer(server);
    },
  };
}
