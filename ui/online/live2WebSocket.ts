// Client of the live-data service's "veyra-live-2" protocol: one JSON object per text frame,
// requests matched to answers by `requestId`, pings both ways, re-subscription after reconnects.

import createDebug from 'debug';
import type { WebSocketClass } from './filteringWebSocket';
import { MAX_FRAME_CHARACTERS } from './filteringWebSocket';

const log = createDebug('live2');

export const LIVE2_PROTOCOL = 'veyra-live-2';
/** Wait after the n-th consecutive failed connection, staying at the last entry. */
export const RETRY_DELAYS_MS: readonly number[] = [1000, 2000, 5000, 10_000, 30_000, 60_000];
export const PING_INTERVAL_MS = 60_000;
export const PONG_TIMEOUT_MS = 15_000;

/** Anything followed online: a boat or a wind station. */
export interface LiveObject {
  readonly key: string;
  readonly liveDataStatus?: { readonly websocketUrl?: string | null; readonly websocketUrl2?: string | null } | null;
}

/** One element of a `datas` message; further fields pass along untouched. */
export interface Live2DataItem {
  readonly boatKey?: string;
  readonly windStationKey?: string;
  readonly sourceTimestamp?: number;
  readonly gatewayTimestamp?: number;
  readonly records?: Readonly<Record<string, number>>;
  readonly [field: string]: unknown;
}

export interface Live2DataMessage {
  readonly datas: readonly Live2DataItem[];
}

export interface LiveKeys {
  readonly boatKeys: string[];
  readonly windStationKeys: string[];
}

export interface SubscriptionRequest extends Partial<LiveKeys> {
  readonly resendDataHistory?: boolean;
  readonly [field: string]: unknown;
}

export interface SubscriptionResponse extends LiveKeys {
  readonly subscribed: boolean;
  readonly error?: string;
}

export interface CommandResponse {
  readonly success: boolean;
  readonly error?: string;
}

export interface Live2Options {
  readonly getAuthorizationHeader?: () => Promise<string | undefined>;
  readonly onDataReceived?: (message: Live2DataMessage) => void;
  readonly onLogMessage?: (message: unknown) => void;
  /** None means unlimited. */
  readonly maxConnectionAttempts?: number;
  readonly reconnect?: boolean;
  readonly sendDeviceLogs?: boolean;
  readonly sendRawData?: boolean;
  /** The WebSocket class (the page's own by default). */
  readonly webSocketImpl?: WebSocketClass;
}

/** The objects' keys split into boats and wind stations, in order. */
export function partitionLiveKeys(objects: readonly { readonly key: string }[]): LiveKeys {
  const keys: LiveKeys = { boatKeys: [], windStationKeys: [] };
  for (const { key } of objects) {
    if (key.startsWith('Boat_')) keys.boatKeys.push(key);
    else if (key.startsWith('WindStation_')) keys.windStationKeys.push(key);
    else throw new Error(`Unexpected live object key '${key}': expected a Boat_ or WindStation_ key`);
  }
  return keys;
}

/** Whether the object's data comes over the current protocol. */
export function shouldUseLiveData2(object: LiveObject): boolean {
  return typeof object.liveDataStatus?.websocketUrl2 === 'string' && object.liveDataStatus.websocketUrl2 !== '';
}

interface Pending {
  readonly resolve: (value: unknown) => void;
  readonly reject: (error: Error) => void;
}

type Message = Record<string, unknown>;

function isRecord(value: unknown): value is Message {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

const OPEN = 1;

/** One connection to a live-data address, kept open and re-subscribed across losses. */
export class Live2WebSocket {
  readonly url: string;
  private readonly options: Live2Options;
  private readonly WebSocketImpl: WebSocketClass;
  private readonly dataListeners = new Set<(message: Live2DataMessage) => void>();
  private readonly logListeners = new Set<(message: unknown) => void>();
  private readonly pending = new Map<string, Pending>();
  private readonly boatKeys = new Set<string>();
  private readonly windStationKeys = new Set<string>();
  private socket: WebSocket | undefined;
  private attempt: Promise<void> | undefined;
  private failedAttempts = 0;
  private pingTimer: ReturnType<typeof setInterval> | undefined;
  private pongWait: ReturnType<typeof setTimeout> | undefined;
  private retryWait: { timer: ReturnType<typeof setTimeout>; cancel: () => void } | undefined;
  private lastPongAt: number | undefined;
  private closed = false;
  /** Some subscription asked for the kept history: re-subscriptions after a reconnect ask again. */
  private historyWanted = false;
  /** Bumped by `reconnect` and `close`: an attempt of an older generation stops at its next step. */
  private generation = 0;

  constructor(url: string, options: Live2Options = {}) {
    this.url = url;
    this.options = options;
    const impl = options.webSocketImpl ?? (globalThis as { WebSocket?: WebSocketClass }).WebSocket;
    if (!impl) throw new Error('No WebSocket implementation');
    this.WebSocketImpl = impl;
    if (options.onDataReceived) this.dataListeners.add(options.onDataReceived);
    if (options.onLogMessage) this.logListeners.add(options.onLogMessage);
    this.connect().catch((error: unknown) => log('%s: %s', url, error instanceof Error ? error.message : String(error)));
  }

  addCallback(listener: (message: Live2DataMessage) => void): void {
    this.dataListeners.add(listener);
  }

  removeCallback(listener: (message: Live2DataMessage) => void): void {
    this.dataListeners.delete(listener);
  }

  totalSubscriptionCount(): number {
    return this.boatKeys.size + this.windStationKeys.size;
  }

  /** The keys the server last confirmed. */
  subscribedKeys(): LiveKeys {
    return { boatKeys: [...this.boatKeys], windStationKeys: [...this.windStationKeys] };
  }

  /** Time of the last pong, epoch milliseconds. */
  get lastPong(): number | undefined {
    return this.lastPongAt;
  }

  private get isOpen(): boolean {
    return this.socket?.readyState === OPEN;
  }

  /** Joins a running attempt, or opens the socket with retries; nothing when already open. */
  connect(): Promise<void> {
    if (this.closed) return Promise.reject(new Error('Live-data client closed'));
    if (this.attempt) return this.attempt;
    if (this.isOpen) return Promise.resolve();
    this.dropSocket();
    const attempt = this.runAttempt().finally(() => {
      if (this.attempt === attempt) this.attempt = undefined;
    });
    this.attempt = attempt;
    return attempt;
  }

  private async runAttempt(): Promise<void> {
    const generation = this.generation;
    const superseded = () => this.closed || generation !== this.generation;
    this.failedAttempts = 0;
    const { maxConnectionAttempts } = this.options;
    for (;;) {
      const socket = await this.openSocket();
      if (superseded()) throw new Error('Live-data connection attempt superseded');
      if (socket) return;
      this.failedAttempts += 1;
      if (maxConnectionAttempts !== undefined && this.failedAttempts >= maxConnectionAttempts) {
        throw new Error(`WebSocket connection failed after ${this.failedAttempts} attempts`);
      }
      const delay = RETRY_DELAYS_MS[Math.min(this.failedAttempts, RETRY_DELAYS_MS.length - 1)] as number;
      log('%s: connection failed, retrying in %d ms', this.url, delay);
      await this.wait(delay);
      if (superseded()) throw new Error('Live-data connection attempt superseded');
    }
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.retryWait = undefined;
        resolve();
      }, ms);
      this.retryWait = { timer, cancel: resolve };
    });
  }

  /** Resolves with the open socket, or undefined when it failed before opening. */
  private openSocket(): Promise<WebSocket | undefined> {
    return new Promise((resolve) => {
      let socket: WebSocket;
      try {
        socket = new this.WebSocketImpl(this.url, LIVE2_PROTOCOL);
      } catch (error) {
        log('%s: %s', this.url, error instanceof Error ? error.message : String(error));
        resolve(undefined);
        return;
      }
      this.socket = socket;
      let opened = false;
      socket.onopen = () => {
        if (this.socket !== socket) {
          resolve(undefined);
          return;
        }
        opened = true;
        this.handleOpen();
        resolve(socket);
      };
      socket.onerror = () => {
        if (!opened) log('%s: WebSocket connection failed', this.url);
      };
      socket.onclose = () => {
        if (!opened) {
          if (this.socket === socket) this.socket = undefined;
          resolve(undefined);
          return;
        }
        this.handleClose(socket);
      };
      socket.onmessage = (event: MessageEvent) => {
        if (this.socket === socket) this.handleFrame(event.data);
      };
    });
  }

  private handleOpen(): void {
    this.stopPingTimer();
    this.pingTimer = setInterval(() => this.ping(), PING_INTERVAL_MS);
    if (this.totalSubscriptionCount() === 0) return;
    const keys = this.subscribedKeys();
    this.boatKeys.clear();
    this.windStationKeys.clear();
    // The history resent fills what was missed while the connection was down; the series store
    // joins rows of equal time, so what arrived before is not doubled.
    this.sendSubscription({ ...keys, ...(this.historyWanted && { resendDataHistory: true }) }).catch((error: unknown) => log('%s: re-subscribe failed: %s', this.url, error instanceof Error ? error.message : String(error)));
  }

  private handleClose(socket: WebSocket): void {
    if (this.socket !== socket) return; // dropped by close() or reconnect()
    this.stopPingTimer();
    this.socket = undefined;
    this.rejectPending();
    log('%s: connection closed', this.url);
    if (this.options.reconnect !== false && !this.attempt && !this.closed) {
      this.connect().catch((error: unknown) => log('%s: %s', this.url, error instanceof Error ? error.message : String(error)));
    }
  }

  private ping(): void {
    if (this.isOpen) {
      if (this.pongWait) clearTimeout(this.pongWait);
      this.lastPongAt = undefined;
      this.pongWait = setTimeout(() => {
        this.pongWait = undefined;
        if (this.lastPongAt === undefined) {
          log('%s: reconnecting due to delayed pong response', this.url);
          this.reconnect();
        }
      }, PONG_TIMEOUT_MS);
      this.send({ requestId: crypto.randomUUID(), ping: Date.now() });
    } else if (this.options.reconnect !== false) {
      this.reconnect();
    }
  }

  private stopPingTimer(): void {
    if (this.pingTimer) clearInterval(this.pingTimer);
    this.pingTimer = undefined;
  }

  private send(message: Message): void {
    this.socket?.send(JSON.stringify(message));
  }

  /** Sends a request and waits for the answer with the same `requestId`. */
  private request<T>(body: Message): Promise<T> {
    const requestId = crypto.randomUUID();
    return new Promise<T>((resolve, reject) => {
      if (!this.isOpen) {
        reject(new Error('WebSocket is not open'));
        return;
      }
      this.pending.set(requestId, { resolve: resolve as (value: unknown) => void, reject });
      this.send({ requestId, ...body });
    });
  }

  private async sendSubscription(request: SubscriptionRequest): Promise<SubscriptionResponse> {
    const authorization = (await this.options.getAuthorizationHeader?.()) ?? '';
    const { boatKeys, windStationKeys, ...rest } = request;
    return this.request<SubscriptionResponse>({
      subscriptionRequest: {
        authorization,
        boatKeys: boatKeys ?? [],
        windStationKeys: windStationKeys ?? [],
        ...rest,
        sendDeviceLogs: this.options.sendDeviceLogs ?? false,
        sendRawData: this.options.sendRawData ?? false,
      },
    });
  }

  async subscribe(request: SubscriptionRequest): Promise<SubscriptionResponse> {
    if (request.resendDataHistory === true) this.historyWanted = true;
    await this.connect();
    return this.sendSubscription(request);
  }

  async unsubscribe(request: Partial<LiveKeys>): Promise<LiveKeys> {
    await this.connect();
    return this.request<LiveKeys>({ unsubscribeRequest: { boatKeys: request.boatKeys ?? [], windStationKeys: request.windStationKeys ?? [] } });
  }

  async sendCommand(request: Message): Promise<CommandResponse> {
    await this.connect();
    const authorization = (await this.options.getAuthorizationHeader?.()) ?? '';
    return this.request<CommandResponse>({ commandRequest: { authorization, ...request } });
  }

  /** Forgets the running attempt, drops the socket and connects anew. */
  reconnect(): void {
    this.generation += 1;
    this.attempt = undefined;
    this.cancelRetryWait();
    this.dropSocket();
    this.connect().catch((error: unknown) => log('%s: %s', this.url, error instanceof Error ? error.message : String(error)));
  }

  /** Stops everything; a closed client stays quiet. */
  close(): void {
    this.closed = true;
    this.generation += 1;
    this.stopPingTimer();
    if (this.pongWait) clearTimeout(this.pongWait);
    this.pongWait = undefined;
    this.cancelRetryWait();
    this.dropSocket();
    this.attempt = undefined;
    this.boatKeys.clear();
    this.windStationKeys.clear();
  }

  private cancelRetryWait(): void {
    if (!this.retryWait) return;
    clearTimeout(this.retryWait.timer);
    this.retryWait.cancel();
    this.retryWait = undefined;
  }

  private dropSocket(): void {
    const socket = this.socket;
    this.socket = undefined;
    if (!socket) return;
    this.stopPingTimer();
    this.rejectPending();
    try {
      socket.close();
    } catch {
      // A socket that never opened may refuse to close; it is dropped either way.
    }
  }

  private rejectPending(): void {
    for (const [requestId, pending] of this.pending) {
      this.pending.delete(requestId);
      pending.reject(new Error('WebSocket closed'));
    }
  }

  private settle(requestId: unknown, outcome: { value: unknown } | { error: Error }): void {
    if (typeof requestId !== 'string') return;
    const pending = this.pending.get(requestId);
    if (!pending) return;
    this.pending.delete(requestId);
    if ('error' in outcome) pending.reject(outcome.error);
    else pending.resolve(outcome.value);
  }

  /** One incoming frame; anything that is not a JSON object of a known kind is dropped. */
  private handleFrame(data: unknown): void {
    if (this.closed) return;
    if (typeof data !== 'string') return log('%s: dropped a binary frame', this.url);
    if (data.length > MAX_FRAME_CHARACTERS) return log('%s: dropped an oversized frame (%d characters)', this.url, data.length);
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return log('%s: dropped a frame that is not JSON', this.url);
    }
    if (!isRecord(message)) return log('%s: dropped a frame that is not a JSON object', this.url);
    const { requestId } = message;
    if (isRecord(message.subscriptionResponse)) {
      const answer = message.subscriptionResponse;
      const response: SubscriptionResponse = {
        subscribed: answer.subscribed === true,
        boatKeys: stringList(answer.boatKeys),
        windStationKeys: stringList(answer.windStationKeys),
        ...(typeof answer.error === 'string' && { error: answer.error }),
      };
      if (response.subscribed) {
        response.boatKeys.forEach((key) => this.boatKeys.add(key));
        response.windStationKeys.forEach((key) => this.windStationKeys.add(key));
        this.settle(requestId, { value: response });
      } else {
        this.settle(requestId, { error: new Error(response.error ?? 'Subscription refused') });
      }
    } else if (isRecord(message.unsubscribeResponse)) {
      const keys: LiveKeys = { boatKeys: stringList(message.unsubscribeResponse.boatKeys), windStationKeys: stringList(message.unsubscribeResponse.windStationKeys) };
      keys.boatKeys.forEach((key) => this.boatKeys.delete(key));
      keys.windStationKeys.forEach((key) => this.windStationKeys.delete(key));
      this.settle(requestId, { value: keys });
    } else if (message.ping !== undefined) {
      this.send({ requestId, pong: Date.now() });
    } else if (message.pong !== undefined) {
      this.lastPongAt = Date.now();
    } else if (Array.isArray(message.datas)) {
      const datas = message.datas.filter(isRecord) as Live2DataItem[];
      for (const listener of [...this.dataListeners]) {
        try {
          listener({ ...message, datas });
        } catch (error) {
          console.error('live data listener failed', error);
        }
      }
    } else if (isRecord(message.commandResponse)) {
      const answer = message.commandResponse;
      if (answer.success === true) this.settle(requestId, { value: { success: true } });
      else this.settle(requestId, { error: new Error(typeof answer.error === 'string' ? answer.error : 'Command failed') });
    } else if (message.logMessage !== undefined) {
      for (const listener of [...this.logListeners]) listener(message.logMessage);
    } else {
      log('%s: ignored a message of no known kind', this.url);
    }
  }
}
