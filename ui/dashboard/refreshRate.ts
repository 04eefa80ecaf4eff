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

/** Without new data the screen still redraws this often (ms), so that values age and windows slide. */
export function idleRedrawIntervalMs(updateIntervalMs: number): number {
  return Math.max(1000, updateIntervalMs);
}

/**
 * Age (ms) at which a cell without new data is drawn again on the next redraw: about once per
 * idle redraw interval, with half a refresh interval of slack for late timers.
 */
export function cellStaleAfterMs(updateIntervalMs: number): number {
  return idleRedrawIntervalMs(updateIntervalMs) - updateIntervalMs / 2;
}
