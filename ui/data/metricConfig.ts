import { localStorageFallback } from '../storage/storage';

/** How one metric is formatted; every field falls back to the default when left out. */
export interface MetricFormatConfig {
  readonly fractionDigits?: number;
  readonly convertFromUnit?: string;
  readonly convertToUnit?: string;
}

/** One record of the stored configuration list. */
export interface MetricConfigRecord extends MetricFormatConfig {
  readonly metric: string;
}

export const METRIC_CONFIG_KEY = 'metricConfig';
export const DEFAULT_FRACTION_DIGITS = 1;
/** Upper bound for configured fraction digits, within what number formatting supports. */
export const MAX_FRACTION_DIGITS = 20;

function withDigits(metrics: readonly string[], fractionDigits: number): MetricConfigRecord[] {
  return metrics.map((metric) => ({ metric, fractionDigits }));
}

export const METRIC_CONFIG_DEFAULTS: readonly MetricConfigRecord[] = [
  ...withDigits(['Heading', 'COG', 'TWD'], 0),
  ...withDigits(['ManeuverLossCOG', 'ManeuverLossVMG'], 0),
  ...withDigits(['Lat', 'Lon', 'LatBow', 'LonBow', 'LatCenter', 'LonCenter', 'LatStern', 'LonStern'], 6),
  ...withDigits(['Stbdlat', 'Stbdlon', 'Portlat', 'Portlon'], 6),
  ...['DistanceToLine', 'BelowLine', 'BelowLineCalc'].map((metric) => ({ metric, convertFromUnit: 'm', convertToUnit: 'bl' })),
  ...withDigits(['Leg', 'Rank'], 0),
];

let cached: ReadonlyMap<string, MetricFormatConfig> | undefined;
let watching = false;

/** Turns one stored record into a config, keeping only well-formed fields; undefined for a record without a metric. */
function sanitizeRecord(raw: unknown): MetricConfigRecord | undefined {
  if (typeof raw !== 'object' || raw === null) return undefined;
  const record = raw as Record<string, unknown>;
  if (typeof record.metric !== 'string') return undefined;
  const digits = record.fractionDigits;
  return {
    metric: record.metric,
    ...(typeof digits === 'number' && Number.isInteger(digits) && digits >= 0 && digits <= MAX_FRACTION_DIGITS
      ? { fractionDigits: digits }
      : {}),
    ...(typeof record.convertFromUnit === 'string' ? { convertFromUnit: record.convertFromUnit } : {}),
    ...(typeof record.convertToUnit === 'string' ? { convertToUnit: record.convertToUnit } : {}),
  };
}

/**
 * The stored list when the key holds a readable non-empty value, else the defaults. A stored text
 * that is not a JSON list is ignored (the defaults apply); malformed records and fields are skipped.
 */
export function readMetricConfig(): ReadonlyMap<string, MetricFormatConfig> {
  let records: readonly MetricConfigRecord[] = METRIC_CONFIG_DEFAULTS;
  let text: string | undefined;
  try {
    text = localStorageFallback.getItem(METRIC_CONFIG_KEY) ?? undefined;
  } catch {
    text = undefined;
  }
  if (text !== undefined) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (Array.isArray(parsed)) records = parsed.map(sanitizeRecord).filter((record) => record !== undefined);
    } catch {
      // Not JSON: keep the defaults.
    }
  }
  return new Map(records.map(({ metric, ...config }) => [metric, config]));
}

/** Discards the kept configuration so that the next use reads it again. */
export function resetMetricConfigCache(): void {
  cached = undefined;
}

/** Follows changes of the key made by another page of the application; returns a disposer. */
export function watchMetricConfigChanges(target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>): () => void {
  const handleStorage = (event: Event): void => {
    const key = (event as Event & { key?: string | null }).key;
    if (key === METRIC_CONFIG_KEY || key === null) resetMetricConfigCache();
  };
  target.addEventListener('storage', handleStorage);
  return () => target.removeEventListener('storage', handleStorage);
}

/** The configuration of one metric, read once on first use and kept. */
export function getMetricConfig(metric: string): MetricFormatConfig | undefined {
  if (!watching) {
    watching = true;
    if (typeof globalThis.addEventListener === 'function') watchMetricConfigChanges(globalThis);
  }
  cached ??= readMetricConfig();
  return cached.get(metric);
}

export function fractionDigitsForMetric(metric: string): number {
  return getMetricConfig(metric)?.fractionDigits ?? DEFAULT_FRACTION_DIGITS;
}
