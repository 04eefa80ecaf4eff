/** Track colouring modes, their configurations and how a stored configuration adapts to the data. */

export const MapMode = { MonoColor: 'mono-color', Perf: 'perf', Wind: 'wind', Tact: 'tact', Curr: 'curr' } as const;
export type MapMode = (typeof MapMode)[keyof typeof MapMode];

/** Modes in button order with their titles. */
export const MAP_MODES: ReadonlyArray<{ readonly mode: MapMode; readonly title: string }> = [
  { mode: MapMode.MonoColor, title: 'Tails' },
  { mode: MapMode.Perf, title: 'Speed' },
  { mode: MapMode.Wind, title: 'Modes' },
  { mode: MapMode.Tact, title: 'Tactical' },
  { mode: MapMode.Curr, title: 'Current' },
];

/** Speed metrics in preference order; the first three are percentages. */
export const PERFORMANCE_MODE_METRICS = ['VMGPercOfTarget', 'BoatSpeedPercOfTarget', 'BoatSpeedPercOfPolar', 'BoatSpeed', 'SOG', 'VMG', 'VMC'] as const;
export type PerformanceModeMetric = (typeof PERFORMANCE_MODE_METRICS)[number];
export const PERCENTAGE_METRICS: ReadonlySet<string> = new Set(['VMGPercOfTarget', 'BoatSpeedPercOfTarget', 'BoatSpeedPercOfPolar']);

export const TACT_WIDTH_METRICS = ['TWS', 'BoatSpeed', 'SOG'] as const;
export type TactWidthMetric = (typeof TACT_WIDTH_METRICS)[number];

export type TacticalColorMode = 'port-stbd' | 'lifts';

export type MapConfig =
  | { readonly mode: 'mono-color' | 'curr' }
  | { readonly mode: 'perf' | 'wind'; readonly metric: string; readonly usesPercentageScale: boolean }
  | { readonly mode: 'tact'; readonly tacticalColorMode: TacticalColorMode; readonly widthMetric: string };

export type SpeedMapConfig = Extract<MapConfig, { mode: 'perf' | 'wind' }>;
export type TactMapConfig = Extract<MapConfig, { mode: 'tact' }>;

/** Prefix of every persisted map key. */
export const MAP_STORAGE_PREFIX = 'Map';
export const mapStorageKey = (suffix: string): string => `${MAP_STORAGE_PREFIX}_${suffix}`;

export const DEFAULT_MAP_MODE: MapMode = MapMode.MonoColor;
export const DEFAULT_PERF_CONFIG: SpeedMapConfig = { mode: 'perf', metric: 'VMGPercOfTarget', usesPercentageScale: false };
export const DEFAULT_WIND_CONFIG: SpeedMapConfig = { mode: 'wind', metric: 'BoatSpeedPercOfTarget', usesPercentageScale: false };
export const DEFAULT_TACT_CONFIG: TactMapConfig = { mode: 'tact', tacticalColorMode: 'port-stbd', widthMetric: 'TWS' };
const MONO: MapConfig = { mode: 'mono-color' };

type Columns = ReadonlySet<string>;

function hasAny(columns: Columns, names: readonly string[]): boolean {
  return names.some((name) => columns.has(name));
}

/** The modes the main boat's columns support, in button order. */
export function getSupportedModes(columns: Columns): MapMode[] {
  const perf = hasAny(columns, PERFORMANCE_MODE_METRICS);
  const supported: Record<MapMode, boolean> = {
    'mono-color': true,
    perf,
    wind: perf && (columns.has('TWA_Abs') || columns.has('TWA')),
    tact: hasAny(columns, TACT_WIDTH_METRICS) && columns.has('TWD'),
    curr: columns.has('CurrentDirection') && columns.has('CurrentSpeed'),
  };
  return MAP_MODES.map(({ mode }) => mode).filter((mode) => supported[mode]);
}

/**
 * The first present candidate at or after the desired metric in the mode's list (the whole list
 * when the desired metric is not in it), so a choice only falls back to later candidates.
 */
export function resolveMetric(desired: string | undefined, candidates: readonly string[], columns: Columns): string | undefined {
  const index = desired === undefined ? -1 : candidates.indexOf(desired);
  return candidates.slice(Math.max(index, 0)).find((name) => columns.has(name));
}

function resolveSpeedConfig(stored: SpeedMapConfig, mode: 'perf' | 'wind', columns: Columns): SpeedMapConfig | undefined {
  const metric = resolveMetric(stored.metric, PERFORMANCE_MODE_METRICS, columns);
  if (metric === undefined) return undefined;
  return { mode, metric, usesPercentageScale: PERCENTAGE_METRICS.has(metric) };
}

/**
 * Adapts the stored configuration of the current mode to the main boat's columns: unsupported
 * modes fall back to the stored "perf" configuration, and that to "mono-color".
 */
export function resolveMapConfig(mode: MapMode, stored: MapConfig, storedPerf: SpeedMapConfig, columns: Columns): MapConfig {
  if (mode === MapMode.MonoColor || columns.size === 0) return MONO;
  const supported = new Set(getSupportedModes(columns));
  const fallBack = (): MapConfig => (supported.has('perf') ? (resolveSpeedConfig({ ...storedPerf, mode: 'perf' }, 'perf', columns) ?? MONO) : MONO);
  switch (mode) {
    case MapMode.Perf:
    case MapMode.Wind: {
      const speedStored = stored.mode === 'perf' || stored.mode === 'wind' ? stored : mode === 'perf' ? storedPerf : DEFAULT_WIND_CONFIG;
      if (!supported.has('perf')) return MONO;
      const effective = mode === 'wind' && supported.has('wind') ? 'wind' : 'perf';
      return resolveSpeedConfig(speedStored, effective, columns) ?? { ...speedStored, mode: effective };
    }
    case MapMode.Tact: {
      if (!supported.has('tact')) return fallBack();
      const tact = stored.mode === 'tact' ? stored : DEFAULT_TACT_CONFIG;
      const widthMetric = resolveMetric(tact.widthMetric, TACT_WIDTH_METRICS, columns);
      return widthMetric === undefined ? MONO : { ...tact, widthMetric };
    }
    case MapMode.Curr:
      return supported.has('curr') ? { mode: 'curr' } : fallBack();
    default:
      return MONO;
  }
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/** Shape checks for the persisted values; a value of the wrong shape reads as nothing stored. */
export function isMapMode(value: unknown): value is MapMode {
  return MAP_MODES.some(({ mode }) => mode === value);
}

export function isSpeedMapConfig(value: unknown): value is SpeedMapConfig {
  return isObject(value) && (value.mode === 'perf' || value.mode === 'wind') && typeof value.metric === 'string' && typeof value.usesPercentageScale === 'boolean';
}

export function isTactMapConfig(value: unknown): value is TactMapConfig {
  return isObject(value) && value.mode === 'tact' && (value.tacticalColorMode === 'port-stbd' || value.tacticalColorMode === 'lifts') && typeof value.widthMetric === 'string';
}
