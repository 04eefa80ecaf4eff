// A WebSocket class that drops incoming frames the GraphQL protocol client would choke on:
// oversized, not JSON, or of no known message type. The published client closes the whole
// connection on such a frame; dropping it keeps the subscriptions running.

/** The static side of a WebSocket implementation (the page's own, or `ws` in Node). */
export type WebSocketClass = new (url: string, protocols?: string | string[]) => WebSocket;

/** Text frames above this size are dropped unread. */
export const MAX_FRAME_CHARACTERS = 4 * 1024 * 1024;

const GRAPHQL_TRANSPORT_WS_TYPES = new Set(['connection_ack', 'ping', 'pong', 'next', 'error', 'complete']);

/** Why a "graphql-transport-ws" frame is refused, or undefined when it is fine. */
export function refuseGraphQLFrame(data: unknown): string | undefined {
  if (typeof data !== 'string') return 'not a text frame';
  if (data.length > MAX_FRAME_CHARACTERS) return `oversized frame (${data.length} characters)`;
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    return 'not JSON';
  }
  if (typeof message !== 'object' || message === null) return 'not a JSON object';
  const type = (message as { type?: unknown }).type;
  if (typeof type !== 'string' || !GRAPHQL_TRANSPORT_WS_TYPES.has(type)) return `unknown message type ${JSON.stringify(type)}`;
  return undefined;
}

/** `Base` with every refused incoming frame dropped and logged. */
export function filteringWebSocketClass(Base: WebSocketClass, log: (format: string, ...args: unknown[]) => void): WebSocketClass {
  return class FilteringWebSocket extends (Base as unknown as typeof WebSocket) {
    override set onmessage(handler: ((this: WebSocket, event: MessageEvent) => unknown) | null) {
      super.onmessage = handler
        ? function (this: WebSocket, event: MessageEvent) {
            const reason = refuseGraphQLFrame(event.data);
            if (reason !== undefined) {
              log('dropped a WebSocket frame: %s', reason);
              return undefined;
            }
            return handler.call(this, event);
          }
        : null;
    }

    override get onmessage(): ((this: WebSocket, event: MessageEvent) => unknown) | null {
      return super.onmessage;
    }
  } as unknown as WebSocketClass;
}
