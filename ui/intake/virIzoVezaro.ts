// Client of a gateway's WebSocket data stream: connects, retries with growing waits, reconnects when
// an open connection drops, and hands every message on as a timestamped record.

import createDebug from 'debug';
import { tryParseTime } from '../data/time';

const log = createDebug('yds-websocket');

/** Waits between failed connection attempts, in milliseconds. */
export const RETRY_TIMEOUT: readonly number[] = [1000, 2000, 5000, 10000, 30000, 60000];

/** One gateway message as handed to the callbacks. */
export interface GatewayRecord {
  readonly sourceTimestamp?: Date;
  readonly receivedTimestamp: Date;
  readonly records: Record<string, number>;
}

export type GatewayCallback = (record: GatewayRecord) => void;

export interface VIRIzoVezaroOptions {
  readonly onDataReceived?: GatewayCallback;
  /** Consecutive failed attempts after which a connection attempt gives up; absent retries for ever. */
  readonly maxConnectionAttempts?: number;
  /** Reconnect when an open connection closes; default true. */
  readonly reconnect?: boolean;
  /** Called with every message's text and receive time as it arrives, before it is read (the session recording). */
  readonly onMessageText?: (text: string, receivedAt: number) => void;
}

/** Thrown (as the rejection of `connect`) when `maxConnectionAttempts` is reached. */
export class WebSocketConnectionError extends Error {
  constructor(url: string, attempts: number) {
    super(`WebSocket connection to ${url} failed after ${attempts} attempts`);
    this.name = 'WebSocketConnectionError';
  }
}

interface Attempt {
  promise: Promise<void>;
  abandoned: boolean;
}

/**
 * The gateway WebSocket client. One connection attempt runs at a time; `close()` ends the client
 * for good. Socket events and timers run on the page's script thread, one at a time.
 */
export class VIRIzoVezaro {
  readonly url: string;
  readonly callbacks = new Set<GatewayCallback>();
  readonly maxConnectionAttempts: number | undefined;
  reconnectOnClose: boolean;
  failedConnectionAttempts = 0;
  websocket: WebSocket | undefined;
  private attempt: Attempt | undefined;
  private closed = false;
  private readonly onMessageText: ((text: string, receivedAt: number) => void) | undefined;

  constructor(url: string, { onDataReceived, maxConnectionAttempts, reconnect = true, onMessageText }: VIRIzoVezaroOptions = {}) {
    this.url = url;
    this.onMessageText = onMessageText;
    if (onDataReceived) this.callbacks.add(onDataReceived);
    this.maxConnectionAttempts = maxConnectionAttempts;
    this.reconnectOnClose = reconnect;
    // A failure of the first attempt is already logged; it has no one to report to here.
    this.connect().catch(() => undefined);
  }

  /** The connection attempt in progress, if any. */
  get connectedPromise(): Promise<void> | undefined {
    return this.attempt?.promise;
  }

  /** Starts a connection attempt, or joins the one in progress; resolves once the socket is open. */
  connect(): Promise<void> {
    if (this.attempt) return this.attempt.promise;
    const current = this.websocket;
    if (current) {
      if (current.readyState === WebSocket.OPEN) return Promise.resolve();
      // Drop it first, so that its closing does not trigger a reconnection.
      this.websocket = undefined;
      current.close();
    }
    this.failedConnectionAttempts = 0;
    const attempt: Attempt = { abandoned: false, promise: Promise.resolve() };
    const run = async (): Promise<void> => {
      for (;;) {
        if (attempt.abandoned) return;
        const opened = await this.openSocket(attempt);
        if (opened || attempt.abandoned) return;
        this.failedConnectionAttempts += 1;
        if (this.maxConnectionAttempts !== undefined && this.failedConnectionAttempts >= this.maxConnectionAttempts) {
          throw new WebSocketConnectionError(this.url, this.failedConnectionAttempts);
        }
        const wait = RETRY_TIMEOUT[Math.min(this.failedConnectionAttempts, RETRY_TIMEOUT.length - 1)]!;
        await new Promise((resume) => setTimeout(resume, wait));
      }
    };
    attempt.promise = run().finally(() => {
      if (this.attempt === attempt) this.attempt = undefined;
    });
    this.attempt = attempt;
    return attempt.promise;
  }

  /** Abandons the attempt in progress, closes and drops the current socket, and connects anew. */
  reconnect(): Promise<void> {
    this.abandonAttempt();
    this.dropSocket();
    return this.connect();
  }

  /** Closes and drops the socket and abandons the attempt in progress; no further connection is made. */
  close(): void {
    this.closed = true;
    this.abandonAttempt();
    this.dropSocket();
  }

  addCallback(callback: GatewayCallback): void {
    this.callbacks.add(callback);
  }

  removeCallback(callback: GatewayCallback): void {
    this.callbacks.delete(callback);
  }

  private abandonAttempt(): void {
    if (this.attempt) this.attempt.abandoned = true;
    this.attempt = undefined;
  }

  private dropSocket(): void {
    const socket = this.websocket;
    this.websocket = undefined;
    socket?.close();
  }

  /** Opens one socket; true once it is open, false when it fails before opening. */
  private openSocket(attempt: Attempt): Promise<boolean> {
    return new Promise((settle) => {
      let socket: WebSocket;
      try {
        socket = new WebSocket(this.url);
      } catch (error) {
        // A URL that cannot be opened at all counts as a failed attempt.
        log('websocket error %s: %s', this.url, error instanceof Error ? error.message : String(error));
        settle(false);
        return;
      }
      this.websocket = socket;
      let opened = false;
      socket.onopen = () => {
        if (attempt.abandoned || this.websocket !== socket) {
          socket.close();
          settle(false);
          return;
        }
        opened = true;
        log('websocket open %s', this.url);
        settle(true);
      };
      socket.onerror = () => {
        log('websocket error');
        if (!opened) {
          if (this.websocket === socket) this.websocket = undefined;
          settle(false);
        }
      };
      socket.onclose = () => {
        log('websocket closed');
        if (!opened) {
          if (this.websocket === socket) this.websocket = undefined;
          settle(false);
          return;
        }
        // Reconnect only for the socket the client still holds: not after close() or a replacement.
        if (this.reconnectOnClose && !this.closed && this.attempt === undefined && this.websocket === socket) {
          log('reconnecting due to closed websocket (onClose)');
          this.connect().catch(() => undefined);
        }
      };
      socket.onmessage = (event: MessageEvent) => {
        if (this.websocket !== socket) return;
        this.handleMessage(event.data);
      };
    });
  }

  /** Hands one message to every callback, in the order they were added; the recording gets the time the record has. */
  private handleMessage(data: unknown): void {
    const receivedAt = new Date();
    this.onMessageText?.(String(data), receivedAt.getTime());
    const record = readGatewayMessage(data, receivedAt);
    if (!record) return;
    for (const callback of [...this.callbacks]) callback(record);
  }
}

/**
 * One gateway message as a record received at `receivedTimestamp`. A message that is not a JSON
 * object with a `records` object is logged and gives nothing.
 */
export function readGatewayMessage(data: unknown, receivedTimestamp: Date): GatewayRecord | undefined {
  let message: unknown;
  try {
    message = JSON.parse(String(data));
  } catch (error) {
    log('websocket message is not JSON: %s', error instanceof Error ? error.message : String(error));
    return undefined;
  }
  if (typeof message !== 'object' || message === null) return undefined;
  const { timestamp, records } = message as { timestamp?: unknown; records?: unknown };
  if (typeof records !== 'object' || records === null || Array.isArray(records)) {
    log('websocket message without records');
    return undefined;
  }
  const sourceTime = tryParseTime(timestamp);
  return {
    sourceTimestamp: sourceTime === undefined ? undefined : new Date(sourceTime),
    receivedTimestamp,
    records: records as Record<string, number>,
  };
}
