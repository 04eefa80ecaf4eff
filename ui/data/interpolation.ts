import { formatAngleRelative, formatBearing } from './format';
import { isAngleRelativeMetric, isBearingMetric } from './metrics';

export const InterpolationMode = { Pad: 0, Linear: 1, LinearBearing: 2, LinearAngleRelative: 3, LinearAuto: 4 } as const;
export type InterpolationMode = (typeof InterpolationMode)[keyof typeof InterpolationMode];

export interface InterpolationOptions {
  /** Default `Pad`. */
  readonly interpolationMode?: InterpolationMode;
  /** A duration in milliseconds; none means unlimited. */
  readonly limit?: number;
  /** Default false. */
  readonly allowExtrapolation?: boolean;
}

export interface ResolvedInterpolationOptions {
  readonly interpolationMode: InterpolationMode;
  readonly limit: number | undefined;
  readonly allowExtrapolation: boolean;
}

export const DEFAULT_INTERPOLATION_OPTIONS: ResolvedInterpolationOptions = {
  interpolationMode: InterpolationMode.Pad,
  limit: undefined,
  allowExtrapolation: false,
};

export function resolveInterpolationOptions(options: InterpolationOptions | undefined): ResolvedInterpolationOptions {
  return {
    interpolationMode: options?.interpolationMode ?? InterpolationMode.Pad,
    limit: options?.limit ?? undefined,
    allowExtrapolation: options?.allowExtrapolation ?? false,
  };
}

/** `LinearBearing` for bearings, `LinearAngleRelative` for angles relative to the boat, `Linear` otherwise. */
export function linearInterpolationModeForMetric(metric: string): InterpolationMode {
  if (isBearingMetric(metric)) return InterpolationMode.LinearBearing;
  if (isAngleRelativeMetric(metric)) return InterpolationMode.LinearAngleRelative;
  return InterpolationMode.Linear;
}

const DEG = Math.PI / 180;

/**
 * A stored value as the mode reads it: the circular modes bring angles into their range (the store
 * keeps bearings continuous), so a value on a row agrees with the values interpolated beside it.
 */
export function valueForMode(mode: InterpolationMode, metric: string, value: number): number {
  const resolved = mode === InterpolationMode.LinearAuto ? linearInterpolationModeForMetric(metric) : mode;
  if (resolved === InterpolationMode.LinearBearing) return formatBearing(value);
  if (resolved === InterpolationMode.LinearAngleRelative) return formatAngleRelative(value);
  return value;
}

/**
 * The value at `time` between two neighbouring samples. A zero span gives the later value;
 * the circular modes interpolate on the circle (350° and 10° halfway give 0°).
 */
export function interpolateBetween(
  mode: InterpolationMode,
  metric: string,
  time: number,
  timeBefore: number,
  valueBefore: number,
  timeAfter: number,
  valueAfter: number,
): number {
  const resolved = mode === InterpolationMode.LinearAuto ? linearInterpolationModeForMetric(metric) : mode;
  const span = timeAfter - timeBefore;
  if (span === 0) return valueForMode(resolved, metric, valueAfter);
  const wBefore = (timeAfter - time) / span;
  const wAfter = (time - timeBefore) / span;
  if (resolved === InterpolationMode.LinearBearing || resolved === InterpolationMode.LinearAngleRelative) {
    const x = Math.sin(valueBefore * DEG) * wBefore + Math.sin(valueAfter * DEG) * wAfter;
    const y = Math.cos(valueBefore * DEG) * wBefore + Math.cos(valueAfter * DEG) * wAfter;
    const angle = Math.atan2(x, y) / DEG;
    return resolved === InterpolationMode.LinearBearing ? formatBearing(angle) : formatAngleRelative(angle);
  }
  return valueBefore * wBefore + valueAfter * wAfter;
}
