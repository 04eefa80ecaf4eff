import { numberSerializer } from '../storage/serializers';

// The display refresh rate's range: slower leaves numbers and staleness frozen for many seconds,
// faster redraws on nearly every datagram.
export const MIN_REFRESH_RATE_HZ = 0.1;
export const MAX_REFRESH_RATE_HZ = 20;

/** A refresh interval in milliseconds held within the rate range. */
export function clampRefreshIntervalMs(ms: number): number {
  return Math.min(1000 / MIN_REFRESH_RATE_HZ, Math.max(1000 / MAX_REFRESH_RATE_HZ, ms));
}

/** The stored refresh interval ("LiveDataUpdateIntervalMs"): a positive number held within the range, else absent. */
export function readRefreshIntervalMs(text: string): number | undefined {
  const ms = numberSerializer.deserialize(text);
  return ms !== undefined && Number.isFinite(ms) && ms > 0 ? clampRefreshIntervalMs(ms) : undefined;
}
