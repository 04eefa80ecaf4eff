/**
 * One client connection of the current live-data protocol ("veyra-live-2"): JSON objects in text
 * frames. Subscriptions are authorised one by one with the access-token check; live records of
 * the subscribed objects go out as `datas` messages (records of one event-loop turn together),
 * with the kept history first when the request asks for it. Pings go both ways.
 * Texts that are not JSON, messages of no known kind and malformed requests are logged and
 * otherwise ignored; nothing a client sends ends the service.
 */
import { randomUUID } from 'node:crypto';
import type { WebSocket } from 'ws';
import type { AccessTokenChecker } from '../common/accessToken';
import { itemKey, type LiveHub, type LiveItem } from './liveHub';

export interface Live2Options {
  readonly hub: LiveHub;
  readonly checker: AccessTokenChecker;
  readonly log: (line: string) => void;
  /** How often the server pings the client; 0 turns pings off. */
  readonly pingIntervalMs: number;
  /** How long the server waits for the pong before it drops the connection. */
  readonly pongTimeoutMs: number;
}

/** Most keys one request may name. */
const MAX_KEYS = 1000;
/** Most items per `datas` message (history is sent in several). */
export const MAX_ITEMS_PER_MESSAGE = 500;
/** While this much is waiting to be sent to a slow client, new records for it are dropped. */
export const MAX_BUFFERED_BYTES = 4 * 1024 * 1024;

interface Keys {
  readonly boatKeys: string[];
  readonly windStationKeys: string[];
}

function readKeys(value: unknown, field: string): string[] | undefined {
  if (value === undefined) return [];
  if (!Array.isArray(value) || value.length > MAX_KEYS) return undefined;
  const keys = value.filter((key): key is string => typeof key === 'string' && key.length > 0 && key.length <= 200);
  if (keys.length !== value.length) return undefined;
  const prefix = field === 'boatKeys' ? 'Boat_' : 'WindStation_';
  return keys.every((key) => key.startsWith(prefix)) ? keys : undefined;
}

function readRequestKeys(request: Record<string, unknown>): Keys | undefined {
  const boatKeys = readKeys(request.boatKeys, 'boatKeys');
  const windStationKeys = readKeys(request.windStationKeys, 'windStationKeys');
  return boatKeys && windStationKeys ? { boatKeys, windStationKeys } : undefined;
}

export function serveLive2Connection(socket: WebSocket, options: Live2Options): void {
  const { hub, checker, log } = options;
  const subscriptions = new Map<string, () => void>();
  let outgoing: LiveItem[] = [];
  let flushScheduled = false;
  let dropped = 0;
  let pongTimer: NodeJS.Timeout | undefined;
  let closed = false;

  const send = (message: unknown): void => {
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(message));
  };

  const flush = (): void => {
    flushScheduled = false;
    const items = outgoing;
    outgoing = [];
    if (closed || items.length === 0) return;
    if (socket.bufferedAmount > MAX_BUFFERED_BYTES) {
      if (dropped === 0) log('client too slow: dropping live records');
      dropped += items.length;
      return;
    }
    if (dropped > 0) {
      log(`client caught up; ${dropped} live records were dropped`);
      dropped = 0;
    }
    for (let i = 0; i < items.length; i += MAX_ITEMS_PER_MESSAGE) send({ datas: items.slice(i, i + MAX_ITEMS_PER_MESSAGE) });
  };

  const deliver = (item: LiveItem): void => {
    outgoing.push(item);
    if (!flushScheduled) {
      flushScheduled = true;
      setImmediate(flush);
    }
  };

  const subscribedKeys = (): Keys => {
    const keys = [...subscriptions.keys()];
    return {
      boatKeys: keys.filter((key) => key.startsWith('Boat_')),
      windStationKeys: keys.filter((key) => key.startsWith('WindStation_')),
    };
  };

  async function subscribe(requestId: string, request: Record<string, unknown>): Promise<void> {
    const keys = readRequestKeys(request);
    if (!keys) {
      send({ requestId, subscriptionResponse: { subscribed: false, ...subscribedKeys(), error: 'Malformed subscription request' } });
      return;
    }
    const token = await checker.check(typeof request.authorization === 'string' ? request.authorization : undefined);
    if (closed) return;
    if (!token.ok) {
      log(`subscription refused: ${token.reason}`);
      const error = token.unavailable ? 'Authorization cannot be checked now' : 'Unauthorized';
      send({ requestId, subscriptionResponse: { subscribed: false, ...subscribedKeys(), error } });
      return;
    }
    const added = [...keys.boatKeys, ...keys.windStationKeys].filter((key) => !subscriptions.has(key));
    for (const key of added) subscriptions.set(key, hub.listen(key, deliver));
    send({ requestId, subscriptionResponse: { subscribed: true, ...subscribedKeys() } });
    if (request.resendDataHistory === true) {
      // Sent after the answer and before anything newer: the store sorts records in by time.
      const history = [...keys.boatKeys, ...keys.windStationKeys].flatMap((key) => hub.history(key));
      for (let i = 0; i < history.length; i += MAX_ITEMS_PER_MESSAGE) send({ datas: history.slice(i, i + MAX_ITEMS_PER_MESSAGE) });
    }
  }

  function unsubscribe(requestId: string, request: Record<string, unknown>): void {
    const keys = readRequestKeys(request) ?? { boatKeys: [], windStationKeys: [] };
    for (const key of [...keys.boatKeys, ...keys.windStationKeys]) {
      subscriptions.get(key)?.();
      subscriptions.delete(key);
    }
    outgoing = outgoing.filter((item) => subscriptions.has(itemKey(item)));
    send({ requestId, unsubscribeResponse: keys });
  }

  function handle(text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      log('ignored a message that is not JSON');
      return;
    }
    if (typeof message !== 'object' || message === null || Array.isArray(message)) {
      log('ignored a message that is not an object');
      return;
    }
    const fields = message as Record<string, unknown>;
    const requestId = typeof fields.requestId === 'string' && fields.requestId.length <= 100 ? fields.requestId : undefined;
    const request = (value: unknown) => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined);
    if ('subscriptionRequest' in fields) {
      const body = request(fields.subscriptionRequest);
      if (!requestId || !body) return log('ignored a malformed subscription request');
      subscribe(requestId, body).catch((error: unknown) => log(`subscription failed: ${String(error)}`));
    } else if ('unsubscribeRequest' in fields) {
      const body = request(fields.unsubscribeRequest);
      if (!requestId || !body) return log('ignored a malformed unsubscribe request');
      unsubscribe(requestId, body);
    } else if ('ping' in fields) {
      send({ ...(requestId ? { requestId } : {}), pong: Date.now() });
    } else if ('pong' in fields) {
      clearTimeout(pongTimer);
      pongTimer = undefined;
    } else if ('commandRequest' in fields) {
      if (!requestId) return log('ignored a malformed command request');
      send({ requestId, commandResponse: { success: false, error: 'Commands are not supported by this service' } });
    } else {
      log('ignored a message of no known kind');
    }
  }

  const pinger =
    options.pingIntervalMs > 0
      ? setInterval(() => {
          if (pongTimer) return;
          send({ requestId: randomUUID(), ping: Date.now() });
          pongTimer = setTimeout(() => {
            log('no pong in time: closing the connection');
            socket.terminate();
          }, options.pongTimeoutMs);
        }, options.pingIntervalMs)
      : undefined;

  socket.on('message', (data, isBinary) => {
    if (isBinary) {
      log('ignored a binary message');
      return;
    }
    handle(data.toString());
  });
  socket.on('error', (error) => log(`connection error: ${error.message}`));
  socket.on('close', () => {
    closed = true;
    clearInterval(pinger);
    clearTimeout(pongTimer);
    for (const stop of subscriptions.values()) stop();
    subscriptions.clear();
  });
}
