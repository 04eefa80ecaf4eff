/**
 * GraphQL over WebSocket ("graphql-transport-ws", the graphql-ws server on ws) with the caller's
 * credentials in the connection address (`?token=<Authorization value>`), as the desktop page
 * sends them. The token is checked when the connection is initialised (refused: close 4401, or
 * 1013 while the identity provider's keys cannot be fetched) and again for every subscription
 * (refused: an UNAUTHENTICATED error for that operation; the connection stays).
 */
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { execute, GraphQLError, subscribe, validate, type GraphQLSchema } from 'graphql';
import { useServer } from 'graphql-ws/use/ws';
import { WebSocketServer } from 'ws';
import { tokenFromUrl, type AccessTokenChecker } from './accessToken';

/** Largest message a client may send (a subscription document is far smaller). */
export const MAX_MESSAGE_BYTES = 64 * 1024;

export interface GraphqlWebSocketOptions {
  readonly schema: GraphQLSchema;
  readonly checker: AccessTokenChecker;
  readonly log: (line: string) => void;
}

export interface UpgradeHandler {
  handleUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void;
  close(): Promise<void>;
}

export function unauthenticated(message = 'Unauthorized'): GraphQLError {
  return new GraphQLError(message, { extensions: { code: 'UNAUTHENTICATED' } });
}

export function graphqlWebSocket({ schema, checker, log }: GraphqlWebSocketOptions): UpgradeHandler {
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE_BYTES });
  const disposable = useServer(
    {
      schema,
      // The schema's own graphql module executes it (a second copy of the module would refuse the schema).
      execute,
      subscribe,
      validate,
      connectionInitWaitTimeout: 10_000,
      onConnect: async (ctx) => {
        const result = await checker.check(tokenFromUrl(ctx.extra.request.url));
        if (result.ok) return true;
        log(`websocket refused: ${result.reason}`);
        if (result.unavailable) ctx.extra.socket.close(1013, 'Try again later');
        else ctx.extra.socket.close(4401, 'Unauthorized');
        return false;
      },
      onSubscribe: async (ctx) => {
        const result = await checker.check(tokenFromUrl(ctx.extra.request.url));
        if (result.ok) return undefined;
        log(`subscription refused: ${result.reason}`);
        return [unauthenticated()];
      },
    },
    wss,
  );
  return {
    handleUpgrade(request, socket, head) {
      wss.handleUpgrade(request, socket, head, (ws) => wss.emit('connection', ws, request));
    },
    async close() {
      for (const client of wss.clients) client.terminate();
      await disposable.dispose();
    },
  };
}

/** Routes WebSocket upgrades by path; any other path is answered 404 and closed. */
export function routeUpgrades(routes: ReadonlyMap<string, UpgradeHandler>) {
  return (request: IncomingMessage, socket: Duplex, head: Buffer): void => {
    socket.on('error', () => socket.destroy());
    const path = new URL(request.url ?? '/', 'http://localhost').pathname;
    const handler = routes.get(path);
    if (!handler) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    handler.handleUpgrade(request, socket, head);
  };
}
