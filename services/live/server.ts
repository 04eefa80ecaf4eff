/**
 * The local live-data stand-in on 127.0.0.1: the current protocol ("veyra-live-2") and the older
 * GraphQL subscription road on one port, records taken in over a local UDP ingest socket (one JSON
 * record per datagram, from the boat simulator), and a status document for the API with the
 * newest data time per boat.
 */
import { createSocket, type Socket } from 'node:dgram';
import { createServer, type IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer } from 'ws';
import type { AccessTokenChecker } from '../common/accessToken';
import { graphqlWebSocket, MAX_MESSAGE_BYTES, routeUpgrades, type UpgradeHandler } from '../common/graphqlWebSocket';
import { closeServer, listen, sendJson } from '../common/http';
import { liveSchema } from './graphqlRoad';
import { serveLive2Connection } from './live2Connection';
import { LiveHub, parseIngestRecord, type HubOptions } from './liveHub';

export const LIVE2_PROTOCOL = 'veyra-live-2';
/** Largest ingest datagram read. */
export const MAX_INGEST_BYTES = 16 * 1024;

export interface LiveServerOptions extends HubOptions {
  readonly port: number;
  readonly ingestPort: number;
  readonly live2Path: string;
  readonly graphqlPath: string;
  readonly checker: AccessTokenChecker;
  readonly log: (line: string) => void;
  readonly pingIntervalMs?: number;
  readonly pongTimeoutMs?: number;
}

export interface LiveServer {
  readonly port: number;
  readonly ingestPort: number;
  readonly hub: LiveHub;
  close(): Promise<void>;
}

function live2Upgrades(options: LiveServerOptions, hub: LiveHub): UpgradeHandler {
  const wss = new WebSocketServer({
    noServer: true,
    maxPayload: MAX_MESSAGE_BYTES,
    handleProtocols: (protocols) => (protocols.has(LIVE2_PROTOCOL) ? LIVE2_PROTOCOL : false),
  });
  wss.on('connection', (socket) =>
    serveLive2Connection(socket, {
      hub,
      checker: options.checker,
      log: options.log,
      pingIntervalMs: options.pingIntervalMs ?? 30_000,
      pongTimeoutMs: options.pongTimeoutMs ?? 15_000,
    }),
  );
  return {
    handleUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer) {
      const offered = String(request.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim());
      if (!offered.includes(LIVE2_PROTOCOL)) {
        options.log(`refused a connection without the ${LIVE2_PROTOCOL} subprotocol`);
        socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      wss.handleUpgrade(request, socket, head, (ws) => wss.emit('connection', ws, request));
    },
    close: () =>
      new Promise((resolve) => {
        for (const client of wss.clients) client.terminate();
        wss.close(() => resolve());
      }),
  };
}

function startIngest(hub: LiveHub, port: number, log: (line: string) => void): Promise<Socket> {
  const socket = createSocket('udp4');
  let refused = 0;
  socket.on('message', (data) => {
    let item;
    try {
      item = data.length <= MAX_INGEST_BYTES ? parseIngestRecord(JSON.parse(data.toString('utf8')), Date.now()) : undefined;
    } catch {
      item = undefined;
    }
    if (item) {
      hub.publish(item);
      return;
    }
    refused += 1;
    // The first refusal and then every thousandth: garbage must not flood the log.
    if (refused % 1000 === 1) log(`ingest: ignored ${refused} malformed record(s)`);
  });
  socket.on('error', (error) => log(`ingest: ${error.message}`));
  return new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(port, '127.0.0.1', () => {
      socket.off('error', reject);
      resolve(socket);
    });
  });
}

export async function startLiveServer(options: LiveServerOptions): Promise<LiveServer> {
  const hub = new LiveHub(options);
  const graphql = graphqlWebSocket({ schema: liveSchema(hub), checker: options.checker, log: options.log });
  const live2 = live2Upgrades(options, hub);
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://localhost').pathname;
    if (req.method === 'GET' && path === '/status') {
      // Newest data time per object: what the API's boat list shows as `lastDataTimestamp`.
      sendJson(res, 200, { boats: Object.fromEntries(hub.latest()), received: hub.receivedCount() });
      return;
    }
    sendJson(res, 404, { error: 'Not found' });
  });
  server.on(
    'upgrade',
    routeUpgrades(
      new Map([
        [options.live2Path, live2],
        [options.graphqlPath, graphql],
      ]),
    ),
  );
  const port = await listen(server, options.port);
  const ingest = await startIngest(hub, options.ingestPort, options.log).catch(async (error: unknown) => {
    await closeServer(server);
    throw error;
  });
  return {
    port,
    ingestPort: ingest.address().port,
    hub,
    async close() {
      ingest.close();
      await live2.close();
      await graphql.close();
      await closeServer(server);
    },
  };
}
