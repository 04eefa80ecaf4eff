/**
 * The API's boat list, kept in memory. Every change is published as one `boatsChanged` event with
 * the created, updated and deleted boats, to every listener in registration order.
 */
import type { OnlineBoatSettings } from '../common/settings';

export interface LiveDataStatus {
  readonly websocketUrl: string | null;
  readonly websocketUrl2: string | null;
  /** ISO 8601 time of the newest record the live-data service has of the boat. */
  readonly lastDataTimestamp: string | null;
}

export interface Boat {
  readonly key: string;
  readonly name: string | null;
  readonly boatLength: number | null;
  readonly gpsOffset: number | null;
  readonly liveDataStatus: LiveDataStatus | null;
}

export interface BoatsChanged {
  readonly createdBoats: readonly Boat[];
  readonly updatedBoats: readonly Boat[];
  readonly deletedBoats: readonly Boat[];
}

export type BoatsChangedListener = (change: BoatsChanged) => void;

/** A last-data time is announced again only when it moved on by this much. */
export const LAST_DATA_ANNOUNCE_STEP_MS = 60_000;

export class BoatStore {
  private readonly boats = new Map<string, Boat>();
  private readonly listeners = new Set<BoatsChangedListener>();
  /** The last-data time last announced per boat key. */
  private readonly announced = new Map<string, number>();

  constructor(initial: readonly Boat[] = []) {
    for (const boat of initial) this.boats.set(boat.key, boat);
  }

  list(): Boat[] {
    return [...this.boats.values()];
  }

  get(key: string): Boat | undefined {
    return this.boats.get(key);
  }

  /** Registers a listener; returns the function that removes it. */
  listen(listener: BoatsChangedListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Adds or replaces boats and removes others, then publishes one event when anything changed. */
  apply(put: readonly Boat[], deleteKeys: readonly string[] = []): BoatsChanged {
    const created: Boat[] = [];
    const updated: Boat[] = [];
    const deleted: Boat[] = [];
    for (const boat of put) {
      const before = this.boats.get(boat.key);
      this.boats.set(boat.key, boat);
      if (!before) created.push(boat);
      else if (JSON.stringify(before) !== JSON.stringify(boat)) updated.push(boat);
    }
    for (const key of deleteKeys) {
      const before = this.boats.get(key);
      if (!before) continue;
      this.boats.delete(key);
      this.announced.delete(key);
      deleted.push(before);
    }
    const change = { createdBoats: created, updatedBoats: updated, deletedBoats: deleted };
    if (created.length || updated.length || deleted.length) {
      for (const listener of [...this.listeners]) listener(change);
    }
    return change;
  }

  /**
   * Notes the newest data time of boats (epoch ms by key). A boat's `lastDataTimestamp` is updated,
   * and announced, when it had none yet or when it moved on by at least a minute since the last
   * announcement, so that clients follow freshness without an event per record.
   */
  noteLastData(latest: ReadonlyMap<string, number>): BoatsChanged {
    const put: Boat[] = [];
    for (const [key, time] of latest) {
      const boat = this.boats.get(key);
      if (!boat?.liveDataStatus || !Number.isFinite(time)) continue;
      const previous = this.announced.get(key);
      if (previous !== undefined && time - previous < LAST_DATA_ANNOUNCE_STEP_MS) continue;
      this.announced.set(key, time);
      put.push({ ...boat, liveDataStatus: { ...boat.liveDataStatus, lastDataTimestamp: new Date(time).toISOString() } });
    }
    return this.apply(put);
  }
}

/** The boats of the profile, with the live-data addresses of their road. */
export function boatsFromSettings(
  boats: readonly OnlineBoatSettings[],
  urls: { readonly liveDataWsUrl: string; readonly liveDataGraphqlWsUrl: string },
): Boat[] {
  return boats.map((boat) => ({
    key: boat.key,
    name: boat.name,
    boatLength: boat.boatLength,
    gpsOffset: boat.gpsOffset,
    liveDataStatus: {
      websocketUrl: urls.liveDataGraphqlWsUrl,
      websocketUrl2: boat.road === 'live2' ? urls.liveDataWsUrl : null,
      lastDataTimestamp: null,
    },
  }));
}
