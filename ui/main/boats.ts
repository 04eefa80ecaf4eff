// Boats as the main screen knows them: from the account's boat list, or placeholders.

import type { BoatInfo } from '../dashboard/types';
import { offlineBoatName } from './sourceStatus';

/** A boat of the account's boat list (the fields the main screen uses). */
export interface ListedBoat {
  readonly key: string;
  readonly name?: string | null;
  readonly boatLength?: number | null;
  readonly gpsOffset?: number | null;
  readonly className?: string | null;
  readonly liveDataStatus?: {
    readonly websocketUrl?: string | null;
    readonly websocketUrl2?: string | null;
    readonly lastDataTimestamp?: string | null;
  } | null;
}

const PLACEHOLDER_LENGTH_M = 10;
const PLACEHOLDER_GPS_OFFSET = 0.5;

/** The boat for a configured key: from the list, else a placeholder (offline name, 10 m, sensor at 0.5). */
export function boatInfoForKey(boatKey: string, allBoats: readonly ListedBoat[] | undefined): BoatInfo {
  const listed = allBoats?.find((boat) => boat.key === boatKey);
  if (listed) {
    return {
      key: listed.key,
      name: listed.name ?? '',
      boatLength: listed.boatLength ?? PLACEHOLDER_LENGTH_M,
      gpsOffset: listed.gpsOffset ?? PLACEHOLDER_GPS_OFFSET,
    };
  }
  return { key: boatKey, name: offlineBoatName(boatKey) ?? '', boatLength: PLACEHOLDER_LENGTH_M, gpsOffset: PLACEHOLDER_GPS_OFFSET };
}

/** The name shown in the configuration bar: from the list, the offline name, or "Loading…". */
export function displayBoatName(boatKey: string, allBoats: readonly ListedBoat[] | undefined): string {
  const listed = allBoats?.find((boat) => boat.key === boatKey);
  if (listed?.name) return listed.name;
  return offlineBoatName(boatKey) ?? 'Loading…';
}

/** "Name, Name - Product", or the product name alone without boats. */
export function windowTitle(boats: readonly BoatInfo[], productName: string): string {
  if (boats.length === 0) return productName;
  return `${boats.map((boat) => boat.name).join(', ')} - ${productName}`;
}

/** Whether the boat sent live data within the last ten minutes. */
export function hasRecentLiveData(boat: ListedBoat, now: number): boolean {
  const text = boat.liveDataStatus?.lastDataTimestamp;
  if (!text) return false;
  const time = Date.parse(text);
  return Number.isFinite(time) && now - time <= 10 * 60_000;
}
