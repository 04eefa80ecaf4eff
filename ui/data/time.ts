/** Times, durations and clock texts. Times inside the page are milliseconds since the Unix epoch (UTC). */

export const MIN_VALID_TIMESTAMP = Date.UTC(2000, 0, 1);
export const MAX_VALID_TIMESTAMP = Date.UTC(2200, 0, 1);

/** Anything `parseISODate` may accept. */
export type TimeValue = number | string | Date;

function inValidRange(time: number): boolean {
  return time >= MIN_VALID_TIMESTAMP && time <= MAX_VALID_TIMESTAMP;
}

function looksLikeIsoString(value: string): boolean {
  if (value.length < 10 || value[4] !== '-') return false;
  if (value.endsWith('Z')) return true;
  const n = value.length;
  return value[n - 3] === ':' && (value[n - 6] === '+' || value[n - 6] === '-');
}

function describeInvalid(value: unknown): string {
  if (typeof value === 'number') {
    const date = new Date(value);
    const iso = Number.isNaN(date.getTime()) ? 'Invalid Date' : date.toISOString();
    return `${value} (which would represent ${iso})`;
  }
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/**
 * Turns a time value into a date: epoch milliseconds, an ISO 8601 text with a zone ("Z" or a
 * numeric offset), or a valid date, each within the years 2000 to 2200; anything else throws.
 */
export function parseISODate(value: unknown): Date {
  let time = Number.NaN;
  if (typeof value === 'number') time = value;
  else if (typeof value === 'string' && looksLikeIsoString(value)) time = Date.parse(value);
  else if (value instanceof Date) time = value.getTime();
  if (Number.isFinite(time) && inValidRange(time)) return new Date(time);
  throw new Error(`Not a valid timestamp: ${describeInvalid(value)} (must be between years 2000..2200 to be valid)`);
}

/** The time of a value in epoch milliseconds, or undefined when `parseISODate` refuses it. */
export function tryParseTime(value: unknown): number | undefined {
  try {
    return parseISODate(value).getTime();
  } catch {
    return undefined;
  }
}

export interface DurationFormatOptions {
  readonly locale?: string;
  readonly fractionalSecondDigits?: number;
  readonly forceSign?: boolean;
  readonly padLeft?: boolean;
}

const decimalSeparators = new Map<string, string>();

function decimalSeparator(locale: string | undefined): string {
  const key = locale ?? '';
  let separator = decimalSeparators.get(key);
  if (separator === undefined) {
    try {
      separator = new Intl.NumberFormat(locale).formatToParts(1.5).find((part) => part.type === 'decimal')?.value ?? '.';
    } catch {
      separator = '.';
    }
    decimalSeparators.set(key, separator);
  }
  return separator;
}

function clampDigits(digits: number | undefined, max: number): number {
  if (digits === undefined || !Number.isFinite(digits)) return 0;
  return Math.min(Math.max(Math.trunc(digits), 0), max);
}

function formatDuration(seconds: number, options: DurationFormatOptions, withHours: boolean): string {
  if (!Number.isFinite(seconds)) return String(seconds);
  const digits = clampDigits(options.fractionalSecondDigits, 9);
  const scale = 10 ** digits;
  // Whole units of the last shown digit, halves rounded upwards.
  const units = Math.round(seconds * scale);
  const negative = units < 0;
  const total = Math.abs(units);
  const wholeSeconds = Math.floor(total / scale);
  const fraction = total - wholeSeconds * scale;
  const secs = wholeSeconds % 60;
  const totalMinutes = Math.floor(wholeSeconds / 60);
  const lead = withHours ? Math.floor(totalMinutes / 60) : totalMinutes;
  const padLeft = options.padLeft ?? true;
  const parts = [String(lead).padStart(padLeft ? 2 : 1, '0')];
  if (withHours) parts.push(String(totalMinutes % 60).padStart(2, '0'));
  let secondsText = String(secs).padStart(2, '0');
  if (digits > 0) secondsText += decimalSeparator(options.locale) + String(fraction).padStart(digits, '0');
  parts.push(secondsText);
  const sign = negative ? '-' : options.forceSign ? '+' : '';
  return sign + parts.join(':');
}

/** A duration in seconds as minutes and seconds, e.g. 75.25 s with one digit is "01:15.3". */
export function formatDurationMs(seconds: number, options: DurationFormatOptions = {}): string {
  return formatDuration(seconds, options, false);
}

/** A duration in seconds as hours, minutes and seconds. */
export function formatDurationHms(seconds: number, options: DurationFormatOptions = {}): string {
  return formatDuration(seconds, options, true);
}

export interface ClockFormatOptions {
  readonly locale?: string;
  /** A locale with a 12-hour clock shows the hour without a leading zero (default true). */
  readonly hourFormatAuto?: boolean;
  readonly fractionalSecondDigits?: number;
}

const clockFormatters = new Map<string, Intl.DateTimeFormat>();
const twelveHourLocales = new Map<string, boolean>();

function usesTwelveHourClock(locale: string | undefined): boolean {
  const key = locale ?? '';
  let twelve = twelveHourLocales.get(key);
  if (twelve === undefined) {
    const cycle = new Intl.DateTimeFormat(locale, { hour: 'numeric' }).resolvedOptions().hourCycle;
    twelve = cycle === 'h11' || cycle === 'h12';
    twelveHourLocales.set(key, twelve);
  }
  return twelve;
}

function clockFormatter(withSeconds: boolean, timeZone: string | undefined, options: ClockFormatOptions): Intl.DateTimeFormat {
  const digits = withSeconds ? clampDigits(options.fractionalSecondDigits, 3) : 0;
  const hourFormatAuto = options.hourFormatAuto ?? true;
  const key = [withSeconds, timeZone ?? '', options.locale ?? '', hourFormatAuto, digits].join('|');
  let formatter = clockFormatters.get(key);
  if (!formatter) {
    const twelve = usesTwelveHourClock(options.locale);
    const formatOptions: Intl.DateTimeFormatOptions = {
      hour: hourFormatAuto && twelve ? 'numeric' : '2-digit',
      minute: '2-digit',
      ...(withSeconds ? { second: '2-digit' as const } : {}),
      ...(digits > 0 ? { fractionalSecondDigits: digits as 1 | 2 | 3 } : {}),
      ...(twelve ? {} : { hourCycle: 'h23' as const }),
    };
    try {
      formatter = new Intl.DateTimeFormat(options.locale, timeZone ? { ...formatOptions, timeZone } : formatOptions);
    } catch {
      // An unknown zone name (from a configuration or a peer) shows the system zone's clock instead of failing.
      formatter = new Intl.DateTimeFormat(options.locale, formatOptions);
    }
    clockFormatters.set(key, formatter);
  }
  return formatter;
}

/** The clock time with hours, minutes and seconds in the locale's order; fractions are truncated. */
export function formatTimeHms(time: TimeValue, timeZone?: string, options: ClockFormatOptions = {}): string {
  return clockFormatter(true, timeZone, options).format(parseISODate(time));
}

/** The clock time with hours and minutes. */
export function formatTimeHm(time: TimeValue, timeZone?: string, options: ClockFormatOptions = {}): string {
  return clockFormatter(false, timeZone, options).format(parseISODate(time));
}

/** A time relative to a reference (a signed duration) or, without one, the clock time. */
export function formatTimestamp(
  time: TimeValue,
  timeReference?: TimeValue,
  timeZone?: string,
  subSecondDigits = 0,
  relativeFormatHours = false,
  locale?: string,
): string {
  if (timeReference === undefined) {
    return formatTimeHms(time, timeZone, { locale, fractionalSecondDigits: subSecondDigits });
  }
  const seconds = (parseISODate(time).getTime() - parseISODate(timeReference).getTime()) / 1000;
  const options = { locale, forceSign: true, fractionalSecondDigits: subSecondDigits };
  return relativeFormatHours ? formatDurationHms(seconds, { ...options, padLeft: false }) : formatDurationMs(seconds, options);
}
