import { fractionDigitsForMetric, getMetricConfig, MAX_FRACTION_DIGITS } from './metricConfig';
import { BEARING_METRICS } from './metrics';
import { formatDurationMs, formatTimeHms, tryParseTime } from './time';
import { BOAT_LENGTH_UNIT, convertUnit } from './units';

/** The fields of a boat that formatting uses. */
export interface FormatBoat {
  readonly boatLength?: number | null;
  readonly raceInfoConfig?: {
    readonly averageSecondsBeforeManeuver?: number | null;
    readonly averageSecondsAfterManeuver?: number | null;
  } | null;
  readonly dataExclusionRules?: {
    readonly secondsBeforeManeuver?: number | null;
    readonly secondsAfterManeuver?: number | null;
  } | null;
}

/** Extra fraction digits (a number or `addFractionDigits`) or a fixed count (`fixedFractionDigits`). */
export type FractionDigitsOption = number | { readonly addFractionDigits: number } | { readonly fixedFractionDigits: number };

export const NOT_AVAILABLE = 'n/a';

/** ((dividend mod divisor) + divisor) mod divisor: the result has the divisor's sign. */
export function moduloNegative(dividend: number, divisor: number): number {
  return ((dividend % divisor) + divisor) % divisor;
}

/** The angle brought into [0, 360). */
export function formatBearing(angle: number): number {
  if (angle >= 0 && angle < 360) return angle;
  if (angle >= 360) return angle % 360;
  return (angle + 360 * Math.ceil(-angle / 360)) % 360;
}

/** The angle brought into [−180, 180). */
export function formatAngleRelative(angle: number): number {
  if (angle >= -180 && angle < 180) return angle;
  return formatBearing(angle + 180) - 180;
}

const DURATION_METRICS: ReadonlySet<string> = new Set([
  'TimeToLine', 'TimeToBurn', 'TimeToGun', 'TimeToGunCalc', 'TimeToLayline_Port', 'TimeToLayline_Stbd',
]);
const CLOCK_METRICS: ReadonlySet<string> = new Set(['TimeUTC', 'TimeLocal']);
const RELATIVE_FORMAT_METRICS: ReadonlySet<string> = new Set(['TWA', 'TWA_Abs', 'AWA', 'AWA_Abs']);

/** The range [low, low + period) an angle metric is shown in; undefined for other metrics. */
function displayRangeOf(metric: string): { readonly low: number; readonly period: number } | undefined {
  if (BEARING_METRICS.has(metric)) return { low: 0, period: 360 };
  if (RELATIVE_FORMAT_METRICS.has(metric)) return { low: -180, period: 360 };
  if (metric.endsWith('_Twist') && metric.includes('Stripe')) return { low: 0, period: 180 };
  return undefined;
}

function effectiveFractionDigits(metric: string, option: FractionDigitsOption | undefined): number {
  const base = fractionDigitsForMetric(metric);
  let digits = base;
  if (typeof option === 'number') digits = base + option;
  else if (option && 'fixedFractionDigits' in option) digits = option.fixedFractionDigits;
  else if (option && 'addFractionDigits' in option) digits = base + option.addFractionDigits;
  if (!Number.isFinite(digits)) return base;
  return Math.min(Math.max(Math.trunc(digits), 0), MAX_FRACTION_DIGITS);
}

const numberFormats = new Map<number, Intl.NumberFormat>();

/** en-US text with exactly `digits` fraction digits, halves away from zero; a rounded −0 shows without sign. */
export function formatNumber(value: number, digits: number): string {
  let format = numberFormats.get(digits);
  if (!format) {
    format = new Intl.NumberFormat('en-US', {
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
      roundingMode: 'halfExpand',
      signDisplay: 'negative',
    });
    numberFormats.set(digits, format);
  }
  return format.format(value);
}

function boatLengthOf(boatOrBoatLength: FormatBoat | number | null | undefined): number | undefined {
  const length = typeof boatOrBoatLength === 'number' ? boatOrBoatLength : boatOrBoatLength?.boatLength;
  return typeof length === 'number' && Number.isFinite(length) && length > 0 ? length : undefined;
}

function numberOrUnknown(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '?';
}

function skipReasonText(code: number, boatOrBoatLength: FormatBoat | number | null | undefined): string {
  const boat = typeof boatOrBoatLength === 'object' && boatOrBoatLength !== null ? boatOrBoatLength : undefined;
  const avgBefore = numberOrUnknown(boat?.raceInfoConfig?.averageSecondsBeforeManeuver);
  const avgAfter = numberOrUnknown(boat?.raceInfoConfig?.averageSecondsAfterManeuver);
  const before = numberOrUnknown(boat?.dataExclusionRules?.secondsBeforeManeuver);
  const after = numberOrUnknown(boat?.dataExclusionRules?.secondsAfterManeuver);
  switch (code) {
    case 0:
      return NOT_AVAILABLE;
    case 1:
      return 'No Data';
    case 2:
      return `Not enough data before (need ${avgBefore} + ${before} seconds)`;
    case 3:
      return `Not enough data after (need ${after} + ${avgAfter} seconds)`;
    case 4:
      return `Not enough data before (due to leg start; need ${avgBefore} + ${before} seconds)`;
    case 5:
      return `Not enough data after (due to leg end; need ${after} + ${avgAfter} seconds)`;
    case 6:
      return `Not enough data before (due to previous maneuver; need ${after}+ ${avgBefore} + ${before} seconds)`;
    case 7:
      return `Not enough data after (due to next maneuver; need ${after} + ${avgAfter} + ${before} seconds)`;
    default:
      return String(Math.round(code));
  }
}

/**
 * The text of one metric value: angles normalised, units converted per the metric configuration,
 * the special formats for durations, clock times, ratios and skip reasons, else an en-US number.
 * A missing value yields "n/a" when `fallbackNotAvailableString` is set, otherwise undefined.
 */
export function formatMetricValue(
  value: number | null | undefined,
  metric: string,
  boatOrBoatLength?: FormatBoat | number | null,
  fractionDigits?: FractionDigitsOption,
  fallbackNotAvailableString = false,
): string | undefined {
  const missing = fallbackNotAvailableString ? NOT_AVAILABLE : undefined;
  if (value === undefined || value === null || Number.isNaN(value)) return missing;
  const range = displayRangeOf(metric);
  let result = range ? moduloNegative(value - range.low, range.period) + range.low : value;
  const digits = effectiveFractionDigits(metric, fractionDigits);

  let toBoatLengths = false;
  const config = getMetricConfig(metric);
  if (config?.convertFromUnit !== undefined && config.convertToUnit !== undefined) {
    const converted = convertUnit(result, config.convertFromUnit, config.convertToUnit, boatLengthOf(boatOrBoatLength));
    if (converted !== undefined) {
      result = converted;
      toBoatLengths = config.convertToUnit === BOAT_LENGTH_UNIT;
    }
  }

  if (DURATION_METRICS.has(metric)) return formatDurationMs(result, { fractionalSecondDigits: 1, forceSign: false });
  if (CLOCK_METRICS.has(metric)) {
    const time = result === 0 ? undefined : tryParseTime(result);
    return time === undefined ? missing : formatTimeHms(time, 'UTC', { fractionalSecondDigits: 1 });
  }
  if (metric === 'ConfidenceRelative') return `${formatNumber(Math.round(result * 100), 0)}%`;
  if (metric === 'SkipReason') return skipReasonText(result, boatOrBoatLength);

  let text = formatNumber(result, digits);
  // An angle just below the top of its range rounds to the top, which is the bottom of the range:
  // 359.96 shows as "0", not "360".
  if (range && !toBoatLengths && text === formatNumber(range.low + range.period, digits)) text = formatNumber(result - range.period, digits);
  return toBoatLengths ? `${text} BL` : text;
}
