/**
 * The live-data service's records: each ingested record is stamped with the time the service got
 * it (`gatewayTimestamp`), kept in its object's history and handed to every listener of its key.
 * A history keeps the records of the last `historyMs` and at most `historyBytes` (JSON size) per
 * object; the oldest go first.
 */

/** One record of one boat or wind station, as the current protocol's `datas` carry it. */
export interface LiveItem {
  readonly boatKey?: string;
  readonly windStationKey?: string;
  readonly sourceTimestamp: number;
  readonly gatewayTimestamp: number;
  readonly records: Readonly<Record<string, number>>;
}

export type LiveListener = (item: LiveItem) => void;

export interface HubOptions {
  readonly historyMs?: number;
  readonly historyBytes?: number;
  readonly now?: () => number;
}

interface History {
  items: { item: LiveItem; bytes: number }[];
  /** Index of the oldest kept item (items before it are dropped lazily). */
  start: number;
  bytes: number;
}

export const DEFAULT_HISTORY_MS = 10 * 60_000;
export const DEFAULT_HISTORY_BYTES = 8 * 1024 * 1024;
const MAX_KEY_LENGTH = 200;
const MAX_RECORDS = 500;

export function itemKey(item: LiveItem): string {
  return item.boatKey ?? item.windStationKey ?? '';
}

/**
 * Reads one ingested record from outside data; anything malformed gives undefined. A record
 * carries `boatKey` or `windStationKey`, a finite `sourceTimestamp` (epoch ms) and `records` of
 * metric names to numbers (other values are left out).
 */
export function parseIngestRecord(value: unknown, receivedAt: number): LiveItem | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const entry = value as Record<string, unknown>;
  const boatKey = entry.boatKey;
  const windStationKey = entry.windStationKey;
  const validKey = (key: unknown, prefix: string) =>
    typeof key === 'string' && key.length <= MAX_KEY_LENGTH && key.startsWith(prefix) && key.length > prefix.length;
  if (!validKey(boatKey, 'Boat_') && !validKey(windStationKey, 'WindStation_')) return undefined;
  const source = entry.sourceTimestamp;
  if (typeof source !== 'number' || !Number.isFinite(source) || source <= 0) return undefined;
  if (typeof entry.records !== 'object' || entry.records === null || Array.isArray(entry.records)) return undefined;
  const records: Record<string, number> = {};
  let count = 0;
  for (const [metric, number] of Object.entries(entry.records as Record<string, unknown>)) {
    if (typeof number !== 'number' || !Number.isFinite(number) || metric.length > MAX_KEY_LENGTH) continue;
    if (++count > MAX_RECORDS) break;
    records[metric] = number;
  }
  return {
    ...(validKey(boatKey, 'Boat_') ? { boatKey: boatKey as string } : { windStationKey: windStationKey as string }),
    sourceTimestamp: source,
    gatewayTimestamp: receivedAt,
    records,
  };
}

export class LiveHub {
  private readonly histories = new Map<string, History>();
  private readonly listeners = new Map<string, Set<LiveListener>>();
  private readonly newest = new Map<string, number>();
  private readonly historyMs: number;
  private readonly historyBytes: number;
  private readonly now: () => number;
  private received = 0;

  constructor(options: HubOptions = {}) {
    this.historyMs = options.historyMs ?? DEFAULT_HISTORY_MS;
    this.historyBytes = options.historyBytes ?? DEFAULT_HISTORY_BYTES;
    this.now = options.now ?? Date.now;
  }

  /** Records received since the start. */
  receivedCount(): number {
    return this.received;
  }

  publish(item: LiveItem): void {
    const key = itemKey(item);
    this.received += 1;
    let history = this.histories.get(key);
    if (!history) {
      history = { items: [], start: 0, bytes: 0 };
      this.histories.set(key, history);
    }
    this.newest.set(key, Math.max(this.newest.get(key) ?? -Infinity, item.sourceTimestamp));
    const bytes = JSON.stringify(item).length;
    history.items.push({ item, bytes });
    history.bytes += bytes;
    this.trim(history);
    for (const listener of [...(this.listeners.get(key) ?? [])]) listener(item);
  }

  /** The kept records of one object, oldest first. */
  history(key: string): LiveItem[] {
    const history = this.histories.get(key);
    if (!history) return [];
    this.trim(history);
    return history.items.slice(history.start).map((entry) => entry.item);
  }

  /** The newest data time (source time) per object key. */
  latest(): Map<string, number> {
    return new Map(this.newest);
  }

  /** Registers a listener for one key; returns the function that removes it. */
  listen(key: string, listener: LiveListener): () => void {
    let set = this.listeners.get(key);
    if (!set) {
      set = new Set();
      this.listeners.set(key, set);
    }
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.listeners.get(key) === set) this.listeners.delete(key);
    };
  }

  private trim(history: History): void {
    const oldest = this.now() - this.historyMs;
    const { items } = history;
    while (history.start < items.length) {
      const head = items[history.start];
      if (!head || (history.bytes <= this.historyBytes && head.item.gatewayTimestamp >= oldest)) break;
      history.bytes -= head.bytes;
      history.start += 1;
    }
    // Compact once the dropped part is at least half of the array.
    if (history.start > 1024 && history.start * 2 >= items.length) {
      history.items = items.slice(history.start);
      history.start = 0;
    }
  }
}
