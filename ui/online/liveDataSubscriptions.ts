// Follows a changing list of live objects on both online roads: the current protocol (one client
// per `websocketUrl2`) and the older GraphQL subscription (one client per `websocketUrl`).

import type { ApolloClient, NormalizedCacheObject } from '@apollo/client/core';
import createDebug from 'debug';
import { tryParseTime } from '../data/time';
import { LIVE_BOAT_DATA, type LiveBoatDataData } from './operations';
import { Live2WebSocket, partitionLiveKeys, type Live2DataItem, type Live2DataMessage, type Live2Options, type LiveObject } from './live2WebSocket';

const log = createDebug('live2');

/** Connection attempts of a current-protocol client before its waiting subscriptions fail. */
const MAX_CONNECTION_ATTEMPTS = 30;

function groupByAddress<T extends LiveObject>(objects: readonly T[], address: (object: T) => string | null | undefined): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const object of objects) {
    const url = address(object);
    if (!url) continue;
    const group = groups.get(url) ?? [];
    group.push(object);
    groups.set(url, group);
  }
  return groups;
}

const url2Of = (object: LiveObject) => object.liveDataStatus?.websocketUrl2;
const urlOf = (object: LiveObject) => object.liveDataStatus?.websocketUrl;

/** Current-protocol subscriptions of the objects in the list. */
export class LiveData2Subscriptions {
  private readonly subscribed = new Map<string, LiveObject>();
  private readonly clients = new Map<string, Live2WebSocket>();

  constructor(
    private readonly onData: (message: Live2DataMessage) => void,
    private readonly clientOptions: Omit<Live2Options, 'onDataReceived' | 'maxConnectionAttempts'>,
  ) {}

  update(objects: readonly LiveObject[]): void {
    const keys = new Set(objects.map((object) => object.key));
    const toSubscribe = objects.filter((object) => !this.subscribed.has(object.key) && url2Of(object));
    const toUnsubscribe = [...this.subscribed.values()].filter((object) => !keys.has(object.key));
    toSubscribe.forEach((object) => this.subscribed.set(object.key, object));
    toUnsubscribe.forEach((object) => this.subscribed.delete(object.key));

    for (const [url, group] of groupByAddress(toSubscribe, url2Of)) {
      let client = this.clients.get(url);
      if (!client) {
        client = new Live2WebSocket(url, { ...this.clientOptions, onDataReceived: this.onData, maxConnectionAttempts: MAX_CONNECTION_ATTEMPTS });
        this.clients.set(url, client);
      }
      client.subscribe({ ...partitionLiveKeys(group), resendDataHistory: true }).catch((error: unknown) => {
        log('subscription at %s failed: %s', url, error instanceof Error ? error.message : String(error));
        for (const object of group) if (this.subscribed.get(object.key) === object) this.subscribed.delete(object.key);
      });
    }
    for (const [url, group] of groupByAddress(toUnsubscribe, url2Of)) {
      const client = this.clients.get(url);
      if (!client) continue;
      client
        .unsubscribe(partitionLiveKeys(group))
        .catch((error: unknown) => {
          log('unsubscribe at %s failed: %s', url, error instanceof Error ? error.message : String(error));
          for (const object of group) if (!this.subscribed.has(object.key)) this.subscribed.set(object.key, object);
        })
        .finally(() => {
          if (client.totalSubscriptionCount() === 0 && this.clients.get(url) === client && ![...this.subscribed.values()].some((o) => url2Of(o) === url)) {
            client.close();
            this.clients.delete(url);
          }
        });
    }
  }

  close(): void {
    this.clients.forEach((client) => client.close());
    this.clients.clear();
    this.subscribed.clear();
  }
}

/** A GraphQL client of one live-data WebSocket address, and how to end it. */
export interface LiveClient {
  readonly client: ApolloClient<NormalizedCacheObject>;
  readonly dispose: () => void;
}

/** Makes the GraphQL client of one live-data WebSocket address. */
export type LiveClientFactory = (websocketUrl: string) => LiveClient;

/** Older-protocol subscriptions (`LiveBoatData`) of the objects in the list. */
export class LiveDataGraphQLSubscriptions {
  private readonly subscriptions = new Map<string, { unsubscribe(): void }>();
  private readonly clients = new Map<string, LiveClient>();

  constructor(
    private readonly makeClient: LiveClientFactory,
    private readonly onData: (data: LiveBoatDataData, object: LiveObject) => void,
  ) {}

  update(objects: readonly LiveObject[]): void {
    const keys = new Set(objects.map((object) => object.key));
    for (const [key, subscription] of this.subscriptions) {
      if (keys.has(key)) continue;
      subscription.unsubscribe();
      this.subscriptions.delete(key);
    }
    for (const object of objects) {
      const url = urlOf(object);
      if (!url || this.subscriptions.has(object.key)) continue;
      let client = this.clients.get(url);
      if (!client) {
        client = this.makeClient(url);
        this.clients.set(url, client);
      }
      // An ended subscription stays in the map: it starts anew only when the object leaves and returns.
      const subscription = client.client.subscribe({ query: LIVE_BOAT_DATA, variables: { key: object.key }, fetchPolicy: 'no-cache' }).subscribe({
        next: (result) => {
          if (result.data) this.onData(result.data, object);
        },
        error: (error: unknown) => log('live data subscription of %s ended: %s', object.key, error instanceof Error ? error.message : String(error)),
      });
      this.subscriptions.set(object.key, subscription);
    }
  }

  /** Ends every subscription and client (their sockets and their sign-in callbacks). */
  close(): void {
    this.subscriptions.forEach((subscription) => subscription.unsubscribe());
    this.subscriptions.clear();
    this.clients.forEach((client) => client.dispose());
    this.clients.clear();
  }
}

/** One record of an older-protocol answer, or undefined when a time in it is refused. */
export function recordFromLiveBoatData(data: LiveBoatDataData, receivedTimestamp: number): OnlineDataItem | undefined {
  const update = data.liveBoatData;
  if (!update) return undefined;
  const time = (value: string | null | undefined): number | undefined | null => {
    if (value === undefined || value === null) return undefined;
    return tryParseTime(value) ?? null;
  };
  const sourceTimestamp = time(update.sourceTimestamp);
  const gatewayTimestamp = time(update.gatewayTimestamp);
  if (sourceTimestamp === null || gatewayTimestamp === null) return undefined;
  const records: Record<string, number> = {};
  for (const { metric, value } of update.metricValues ?? []) {
    if (typeof metric === 'string' && typeof value === 'number') records[metric] = value;
  }
  return { sourceTimestamp, gatewayTimestamp, receivedTimestamp, records };
}

/** One current-protocol item as the main screen receives it: its own fields plus the received time. */
export interface OnlineDataItem extends Live2DataItem {
  readonly receivedTimestamp: number;
  readonly records: Readonly<Record<string, number>>;
}

function numericRecords(value: unknown): Record<string, number> {
  const records: Record<string, number> = {};
  if (typeof value !== 'object' || value === null) return records;
  // A key walk without an entry array per key: resent history brings tens of thousands of records.
  for (const name in value) {
    const number: unknown = (value as Record<string, unknown>)[name];
    if (typeof number === 'number' && Number.isFinite(number) && Object.hasOwn(value, name)) records[name] = number;
  }
  return records;
}

/** A current-protocol message as item lists per object key, in order, each stamped with `receivedTimestamp`. */
export function groupLiveDataMessage(message: Live2DataMessage, receivedTimestamp: number): Map<string, OnlineDataItem[]> {
  const groups = new Map<string, OnlineDataItem[]>();
  for (const item of message.datas) {
    const key = item.boatKey ?? item.windStationKey;
    if (typeof key !== 'string') continue;
    const group = groups.get(key) ?? [];
    group.push({ ...item, receivedTimestamp, records: numericRecords(item.records) });
    groups.set(key, group);
  }
  return groups;
}
