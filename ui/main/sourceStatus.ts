// Configured boats, the status of their data roads and the choice of the preferred road.

/** A configured boat, one entry of the persisted list "SelectedBoats". */
export interface SelectedBoat {
  /** "Boat_" + identifier, or "Boat_OFFLINE_" + name for a boat that exists only locally. */
  readonly boatKey: string;
  /** Destination ports of the boat's local data. */
  readonly ports?: readonly number[];
  readonly onlineLiveDataEnabled?: boolean;
  readonly udpEnabled?: boolean;
  readonly websocketEnabled?: boolean;
  readonly websocketUrl?: string;
}

export type PreferredSource = 'online' | 'udp' | 'websocket';
/** The road that keeps the preference while the roads are close. */
export type DefaultPreferredSource = 'udp' | 'online';

/** The times of one received record, epoch milliseconds. */
export interface LatencySample {
  readonly sourceTimestamp?: number;
  /** Online road only. */
  readonly gatewayTimestamp?: number;
  readonly receivedTimestamp: number;
}

/** Per boat: the newest data time and the last minute's latency samples of each road, and the preferred road. */
export interface SourceStatus {
  readonly lastOnlineTimestamp?: number;
  readonly lastUdpTimestamp?: number;
  readonly lastWebsocketTimestamp?: number;
  readonly onlineLatency?: readonly LatencySample[];
  readonly udpLatency?: readonly LatencySample[];
  readonly websocketLatency?: readonly LatencySample[];
  readonly preferredSource?: PreferredSource;
}

export const OFFLINE_BOAT_PREFIX = 'Boat_OFFLINE_';
export const LATENCY_HISTORY_MS = 60_000;
/** The default road keeps the preference while no more than this behind the other. */
export const KEEP_PREFERENCE_MS = 5_000;
/** The other road takes over when the default road falls more than this behind. */
export const SWITCH_PREFERENCE_MS = 10_000;
const SAMPLES_FOR_LAST_TIMESTAMP = 10;

/** The first of source, gateway and received time that is present. */
export function sampleDataTime(sample: LatencySample): number {
  return sample.sourceTimestamp ?? sample.gatewayTimestamp ?? sample.receivedTimestamp;
}

/** The samples whose received time is later than now − `ageMs`. */
export function limitLatencyHistory(latencies: readonly LatencySample[], ageMs: number, now: number = Date.now()): LatencySample[] {
  return latencies.filter((sample) => sample.receivedTimestamp > now - ageMs);
}

export interface AverageLatency {
  readonly sourceToGateway?: number;
  readonly gatewayToReceived?: number;
  readonly sourceToReceived?: number;
}

function averageOf(latencies: readonly LatencySample[], from: (s: LatencySample) => number | undefined, to: (s: LatencySample) => number | undefined): number | undefined {
  let sum = 0;
  let count = 0;
  for (const sample of latencies) {
    const a = from(sample);
    const b = to(sample);
    if (a === undefined || b === undefined) continue;
    sum += b - a;
    count += 1;
  }
  return count === 0 ? undefined : sum / count;
}

/** Mean latencies in milliseconds, each over the samples that have both of its times. */
export function averageLatency(latencies: readonly LatencySample[]): AverageLatency {
  return {
    sourceToGateway: averageOf(latencies, (s) => s.sourceTimestamp, (s) => s.gatewayTimestamp),
    gatewayToReceived: averageOf(latencies, (s) => s.gatewayTimestamp, (s) => s.receivedTimestamp),
    sourceToReceived: averageOf(latencies, (s) => s.sourceTimestamp, (s) => s.receivedTimestamp),
  };
}

function latestOfLastSamples(latencies: readonly LatencySample[] | undefined, stored: number | undefined): number | undefined {
  if (!latencies || latencies.length === 0) return stored;
  let latest = -Infinity;
  for (const sample of latencies.slice(-SAMPLES_FOR_LAST_TIMESTAMP)) latest = Math.max(latest, sampleDataTime(sample));
  return latest;
}

/**
 * Recomputes each road's last data time from its last ten samples and decides the preferred road:
 * the default road keeps it while its data is no more than 5 s behind the other's, the other road
 * takes over when the default falls more than 10 s behind, and in between nothing changes.
 */
export function resolvePreferredSource(status: SourceStatus, defaultPreferredSource: DefaultPreferredSource = 'udp'): SourceStatus {
  const lastOnlineTimestamp = latestOfLastSamples(status.onlineLatency, status.lastOnlineTimestamp);
  const lastUdpTimestamp = latestOfLastSamples(status.udpLatency, status.lastUdpTimestamp);
  const lastWebsocketTimestamp = latestOfLastSamples(status.websocketLatency, status.lastWebsocketTimestamp);
  let preferredSource: PreferredSource | undefined;
  if (lastOnlineTimestamp !== undefined && lastUdpTimestamp !== undefined) {
    const other: DefaultPreferredSource = defaultPreferredSource === 'udp' ? 'online' : 'udp';
    const d = defaultPreferredSource === 'udp' ? lastUdpTimestamp - lastOnlineTimestamp : lastOnlineTimestamp - lastUdpTimestamp;
    if (d > -KEEP_PREFERENCE_MS) preferredSource = defaultPreferredSource;
    else if (d < -SWITCH_PREFERENCE_MS) preferredSource = other;
    else preferredSource = status.preferredSource ?? defaultPreferredSource;
  } else if (lastOnlineTimestamp !== undefined) {
    preferredSource = 'online';
  } else if (lastUdpTimestamp !== undefined) {
    preferredSource = 'udp';
  } else if (lastWebsocketTimestamp !== undefined) {
    preferredSource = 'websocket';
  }
  return { ...status, lastOnlineTimestamp, lastUdpTimestamp, lastWebsocketTimestamp, preferredSource };
}

export type Road = 'online' | 'udp' | 'websocket';

const ROAD_FIELDS = {
  online: { last: 'lastOnlineTimestamp', latency: 'onlineLatency' },
  udp: { last: 'lastUdpTimestamp', latency: 'udpLatency' },
  websocket: { last: 'lastWebsocketTimestamp', latency: 'websocketLatency' },
} as const;

/** A latency list is cut once its oldest sample is this much older than the last minute. */
const LATENCY_CUT_SLACK_MS = 1_000;
/**
 * At most this many samples per road (a minute at 20 Hz): the list's memory and the cost of
 * copying it per read stay bounded when a sender floods; its averages then cover the newest
 * samples only.
 */
export const MAX_LATENCY_SAMPLES = 1_200;

/**
 * A road's latency samples, appended in place; `list()` hands out a copy. Samples older than the
 * last minute are dropped once the oldest is more than a second past it, so that cutting stays
 * rare, and at most `MAX_LATENCY_SAMPLES` are kept; readers that need the exact minute use
 * `limitLatencyHistory`.
 */
export class LatencyHistory {
  /** The samples are items[head..]. */
  private items: LatencySample[];
  private head = 0;

  constructor(list: readonly LatencySample[] = []) {
    this.items = list.slice();
  }

  add(sample: LatencySample, now: number): void {
    const oldest = this.items[this.head];
    if (oldest !== undefined && oldest.receivedTimestamp <= now - LATENCY_HISTORY_MS - LATENCY_CUT_SLACK_MS) {
      this.items = limitLatencyHistory(this.list(), LATENCY_HISTORY_MS, now);
      this.head = 0;
    }
    this.head = Math.max(this.head, this.items.length + 1 - MAX_LATENCY_SAMPLES);
    this.items.push(sample);
    // The dropped front is released once it is as long as the list itself.
    if (this.head >= MAX_LATENCY_SAMPLES) {
      this.items = this.list();
      this.head = 0;
    }
  }

  /** The newest `count` samples. */
  newest(count: number): LatencySample[] {
    return this.items.slice(Math.max(this.head, this.items.length - count));
  }

  list(): LatencySample[] {
    return this.items.slice(this.head);
  }
}

/**
 * `status` after `sample` went into `history`, the road's list: its last time and latency list
 * change, then the preference is resolved. The preference reads only the newest samples, so
 * `whole` false puts only those in the status (for statuses nobody reads before the next sample).
 */
export function addLatencySample(
  status: SourceStatus | undefined,
  road: Road,
  history: LatencyHistory,
  sample: LatencySample,
  defaultPreferredSource: DefaultPreferredSource,
  now: number,
  whole: boolean,
): SourceStatus {
  const fields = ROAD_FIELDS[road];
  history.add(sample, now);
  const latencies = whole ? history.list() : history.newest(SAMPLES_FOR_LAST_TIMESTAMP);
  return resolvePreferredSource({ ...status, [fields.last]: sampleDataTime(sample), [fields.latency]: latencies }, defaultPreferredSource);
}

/** `status` with `list` as the road's latency list. */
export function withLatencies(status: SourceStatus, road: Road, list: readonly LatencySample[]): SourceStatus {
  return { ...status, [ROAD_FIELDS[road].latency]: list };
}

/** The road's latency list in `status`. */
export function latenciesOf(status: SourceStatus | undefined, road: Road): readonly LatencySample[] | undefined {
  return status?.[ROAD_FIELDS[road].latency];
}

/**
 * One road delivered a sample: its last time and latency list change, then the preference is
 * resolved. The status and its lists are values: the sample goes into a new list, so a status
 * already handed to a view never changes (see `LatencyHistory` for what the list keeps).
 */
export function updateSourceStatus(
  status: SourceStatus | undefined,
  road: Road,
  sample: LatencySample,
  defaultPreferredSource: DefaultPreferredSource,
  now: number = Date.now(),
): SourceStatus {
  return updateSourceStatusWithSamples(status, road, [sample], defaultPreferredSource, now);
}

/**
 * `updateSourceStatus` for each sample in turn (the preference is resolved after every one), with
 * one new latency list for the whole delivery instead of one per sample.
 */
export function updateSourceStatusWithSamples(
  status: SourceStatus | undefined,
  road: Road,
  samples: readonly LatencySample[],
  defaultPreferredSource: DefaultPreferredSource,
  now: number = Date.now(),
): SourceStatus {
  const history = new LatencyHistory(latenciesOf(status, road));
  let next: SourceStatus = status ?? {};
  samples.forEach((sample, i) => {
    next = addLatencySample(next, road, history, sample, defaultPreferredSource, now, i === samples.length - 1);
  });
  return next;
}

/** Destination port → keys of the boats with the UDP road on that list the port. */
export function buildPortMap(boats: readonly SelectedBoat[]): Map<number, string[]> {
  const map = new Map<number, string[]>();
  for (const boat of boats) {
    if (!boat.udpEnabled) continue;
    for (const port of boat.ports ?? []) {
      const keys = map.get(port) ?? [];
      if (!keys.includes(boat.boatKey)) keys.push(boat.boatKey);
      map.set(port, keys);
    }
  }
  return map;
}

/** The port map's ports, ascending: what the host is told to listen on. */
export function listenPorts(portMap: ReadonlyMap<number, readonly string[]>): number[] {
  return [...portMap.keys()].sort((a, b) => a - b);
}

/** A text that changes exactly when the port map's content changes. */
export function portMapSignature(portMap: ReadonlyMap<number, readonly string[]>): string {
  return listenPorts(portMap)
    .map((port) => `${port}:${[...(portMap.get(port) ?? [])].sort().join(',')}`)
    .join(';');
}

/** The name part of an offline boat's key, or undefined for other keys. */
export function offlineBoatName(boatKey: string): string | undefined {
  return boatKey.startsWith(OFFLINE_BOAT_PREFIX) ? boatKey.slice(OFFLINE_BOAT_PREFIX.length) : undefined;
}

/** The port for a boat added now: the last port of the last configured boat plus one, 5000 when there is none. */
export function nextBoatPort(config: readonly SelectedBoat[]): number {
  const lastPorts = config.at(-1)?.ports;
  const last = lastPorts?.at(-1);
  return last === undefined ? 5000 : last + 1;
}

/** Reads a stored or pre-configured boat list, keeping only well-formed entries; undefined when it is not a list. */
export function readSelectedBoats(value: unknown): SelectedBoat[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const boats: SelectedBoat[] = [];
  for (const item of value) {
    if (typeof item !== 'object' || item === null || typeof item.boatKey !== 'string' || item.boatKey === '') continue;
    const ports = Array.isArray(item.ports) ? item.ports.filter((p: unknown): p is number => typeof p === 'number' && Number.isFinite(p)) : undefined;
    boats.push({
      boatKey: item.boatKey,
      ...(ports !== undefined && { ports }),
      ...(typeof item.onlineLiveDataEnabled === 'boolean' && { onlineLiveDataEnabled: item.onlineLiveDataEnabled }),
      ...(typeof item.udpEnabled === 'boolean' && { udpEnabled: item.udpEnabled }),
      ...(typeof item.websocketEnabled === 'boolean' && { websocketEnabled: item.websocketEnabled }),
      ...(typeof item.websocketUrl === 'string' && { websocketUrl: item.websocketUrl }),
    });
  }
  return boats;
}
