import { scaleLinear } from 'd3-scale';
import { calcAngleDiff } from '../data/geo';
import { meanBearing, quantile } from '../data/statistics';
import type { TimeRange, TimeSeries, TimeSeriesCursor } from '../data/timeSeries';
import { formatBearing } from '../data/format';
import {
  boatColorScale,
  COLOR_SCALE_PERCENTAGES,
  COLOR_SCALE_TWD_DELTA,
  COLOR_TRACK_NEUTRAL,
  sortedValues,
  speedColorDomain,
  widthDomain,
  widthForValue,
  type ColorScale,
} from './colorScales';
import type { MapConfig, TacticalColorMode } from './mapConfig';
import type { TrackStyle } from './trackFeatures';

/** What the track colouring needs of a boat. */
export interface ScaledBoat {
  readonly color: string;
  readonly timeSeries: TimeSeries;
  readonly trackRange: TimeRange;
}

/** The colour legend of a boat: its range, ticks and labels. */
export interface ColorLegend {
  readonly mode: MapConfig['mode'];
  readonly scale: ColorScale;
  readonly domain: readonly [number, number];
  readonly ticks: readonly number[];
  readonly leftLabel?: string;
  readonly centerLabel?: string;
  readonly rightLabel?: string;
  readonly metric?: string;
  readonly usesPercentageScale?: boolean;
  readonly tacticalColorMode?: TacticalColorMode;
  /** The boat's colour; legends of differing colours are not shared for data scales. */
  readonly color: string;
}

export interface WidthLegend {
  readonly domain: readonly [number, number];
  readonly metric: string;
}

/** A boat's track colouring: its style and the legends that explain it. */
export interface BoatTrackScales {
  readonly trackStyle: TrackStyle;
  readonly colorLegend?: ColorLegend;
  readonly widthLegend?: WidthLegend;
  /** The boat is drawn in yellow: its track uses its own colour for values. */
  readonly usesDataColorScale: boolean;
  /** Equal keys give every sample the same colour and width (tracks keep their segments while it holds). */
  readonly styleKey: string;
}

const round = (value: number, digits: number) => Math.round(value * 10 ** digits) / 10 ** digits;

function columnValues(series: TimeSeries, column: string, range: TimeRange): (number | undefined)[] {
  return series.getColumnValues(column, range);
}

/** |TWA| from "TWA_Abs", else from "TWA". */
function absTwaColumn(series: TimeSeries): { column: string; read: (cursor: TimeSeriesCursor) => number | undefined } | undefined {
  if (series.hasColumn('TWA_Abs')) return { column: 'TWA_Abs', read: (c) => c.getColumnValue('TWA_Abs') };
  if (series.hasColumn('TWA')) return { column: 'TWA', read: (c) => { const v = c.getColumnValue('TWA'); return v === undefined ? undefined : Math.abs(v); } };
  return undefined;
}

/** The TWD's signed deviation from the mean in whole degrees, sign reversed on lifts-headers colouring per tack and point of sail. */
export function twdDeviation(twd: number | undefined, meanTwd: number, twa: number | undefined, colorMode: TacticalColorMode): number | undefined {
  if (twd === undefined || !Number.isFinite(twd)) return undefined;
  const deviation = Math.round(calcAngleDiff(twd, meanTwd));
  if (colorMode === 'port-stbd') return deviation;
  if (twa === undefined || !Number.isFinite(twa)) return undefined;
  const reverse = (twa < 0 && Math.abs(twa) < 90) || (twa >= 0 && Math.abs(twa) > 90);
  return reverse ? -deviation : deviation;
}

interface OwnScales {
  colorDomain?: readonly number[];
  colorMetric?: string;
  widthDomain?: readonly [number, number];
  widthMetric?: string;
  meanTwd?: number;
  tactExtent?: number;
}

function ownScales(boat: ScaledBoat, config: MapConfig): OwnScales {
  const { timeSeries: series, trackRange: range } = boat;
  switch (config.mode) {
    case 'perf':
    case 'wind': {
      const own: OwnScales = { colorMetric: config.metric };
      if (!config.usesPercentageScale) own.colorDomain = speedColorDomain(sortedValues(columnValues(series, config.metric, range)));
      if (config.mode === 'wind') {
        const twa = absTwaColumn(series);
        own.widthMetric = twa?.column === 'TWA_Abs' ? 'TWA_Abs' : 'TWA';
        const values = twa ? columnValues(series, twa.column, range).map((v) => (v === undefined ? v : Math.abs(v))) : [];
        own.widthDomain = widthDomain(sortedValues(values), 0.15, 0.85);
      }
      return own;
    }
    case 'tact': {
      const twd = columnValues(series, 'TWD', range);
      const mean = meanBearing(twd);
      const own: OwnScales = { widthMetric: config.widthMetric, widthDomain: widthDomain(sortedValues(columnValues(series, config.widthMetric, range)), 0.05, 0.95) };
      if (mean !== undefined) {
        own.meanTwd = formatBearing(mean);
        const deviations = twd.map((v) => (v === undefined || !Number.isFinite(v) ? 0 : Math.abs(calcAngleDiff(v, mean))));
        own.tactExtent = Math.ceil(quantile(deviations, 0.95));
      }
      return own;
    }
    default:
      return {};
  }
}

function ticksFor(domain: readonly [number, number], count: number): number[] {
  return scaleLinear().domain([...domain]).ticks(count);
}

/**
 * Colour and width of every boat's track for one configuration, over each boat's track range.
 * Boats with the metric of an earlier boat take its colour domain (in their own colours), and
 * boats with the width metric of an earlier boat take its width domain, so they compare directly.
 */
export function computeTrackScales(boats: readonly ScaledBoat[], config: MapConfig): BoatTrackScales[] {
  const own = boats.map((boat) => ownScales(boat, config));
  const colorDomains = new Map<string, readonly number[]>();
  const widthDomains = new Map<string, readonly [number, number] | undefined>();
  for (const scales of own) {
    if (scales.colorMetric !== undefined && scales.colorDomain) {
      if (colorDomains.has(scales.colorMetric)) scales.colorDomain = colorDomains.get(scales.colorMetric);
      else colorDomains.set(scales.colorMetric, scales.colorDomain);
    }
    if (scales.widthMetric !== undefined) {
      if (widthDomains.has(scales.widthMetric)) scales.widthDomain = widthDomains.get(scales.widthMetric);
      else widthDomains.set(scales.widthMetric, scales.widthDomain);
    }
  }
  return boats.map((boat, i) => ({ ...styleOf(boat, config, own[i] as OwnScales), styleKey: JSON.stringify([config, own[i], boat.color]) }));
}

function styleOf(boat: ScaledBoat, config: MapConfig, own: OwnScales): Omit<BoatTrackScales, 'styleKey'> {
  switch (config.mode) {
    case 'perf':
    case 'wind': {
      const { metric, usesPercentageScale } = config;
      const scale = usesPercentageScale ? COLOR_SCALE_PERCENTAGES : boatColorScale(own.colorDomain as [number, number, number], boat.color);
      const digits = usesPercentageScale ? 0 : 1;
      const color = (cursor: TimeSeriesCursor) => {
        const value = cursor.getColumnValue(metric);
        return scale(value === undefined ? undefined : round(value, digits));
      };
      const domain: [number, number] = usesPercentageScale ? [80, 115] : [own.colorDomain?.[0] as number, own.colorDomain?.at(-1) as number];
      const colorLegend: ColorLegend = {
        mode: config.mode,
        scale,
        domain,
        ticks: usesPercentageScale ? [80, 90, 100, 110] : ticksFor(domain, 4),
        rightLabel: titleOfSpeedMetric(metric),
        metric,
        usesPercentageScale,
        color: boat.color,
      };
      if (config.mode === 'perf') return { trackStyle: { color, width: 3 }, colorLegend, usesDataColorScale: !usesPercentageScale };
      const twa = absTwaColumn(boat.timeSeries);
      const domainW = own.widthDomain;
      const width = twa && domainW
        ? (cursor: TimeSeriesCursor) => { const v = twa.read(cursor); return v === undefined || !Number.isFinite(v) ? 3 : widthForValue(domainW, v); }
        : 3;
      return {
        trackStyle: { color, width },
        colorLegend,
        ...(domainW ? { widthLegend: { domain: domainW, metric: own.widthMetric as string } } : {}),
        usesDataColorScale: !usesPercentageScale,
      };
    }
    case 'tact': {
      const { tacticalColorMode, widthMetric } = config;
      const mean = own.meanTwd;
      const color = mean === undefined
        ? COLOR_TRACK_NEUTRAL
        : (cursor: TimeSeriesCursor) => COLOR_SCALE_TWD_DELTA(twdDeviation(cursor.getColumnValue('TWD'), mean, cursor.getColumnValue('TWA'), tacticalColorMode));
      const domainW = own.widthDomain;
      const width = domainW
        ? (cursor: TimeSeriesCursor) => { const v = cursor.getColumnValue(widthMetric); return v === undefined || !Number.isFinite(v) ? 4 : widthForValue(domainW, v); }
        : 4;
      const m = own.tactExtent ?? 0;
      const colorLegend: ColorLegend = {
        mode: 'tact',
        scale: COLOR_SCALE_TWD_DELTA,
        domain: [-m, m],
        ticks: m > 0 ? [-m, 0, m] : [0],
        leftLabel: tacticalColorMode === 'lifts' ? 'Bad' : 'Port',
        rightLabel: tacticalColorMode === 'lifts' ? 'Good' : 'Stbd',
        ...(mean !== undefined ? { centerLabel: `${Math.round(mean) % 360}°` } : {}),
        tacticalColorMode,
        color: boat.color,
      };
      return { trackStyle: { color, width }, colorLegend, ...(domainW ? { widthLegend: { domain: domainW, metric: widthMetric } } : {}), usesDataColorScale: false };
    }
    default:
      return { trackStyle: { color: boat.color, width: 1 }, usesDataColorScale: false };
  }
}

const SPEED_TITLES: Readonly<Record<string, string>> = {
  VMGPercOfTarget: 'VMG%',
  BoatSpeedPercOfTarget: 'BSP%',
  BoatSpeedPercOfPolar: 'Polar%',
  BoatSpeed: 'BSP',
  SOG: 'SOG',
  VMG: 'VMG',
  VMC: 'VMC',
};

/** Short title of a speed or width metric on legends and menus. */
export function titleOfSpeedMetric(metric: string): string {
  return SPEED_TITLES[metric] ?? (metric === 'TWA_Abs' ? 'TWA' : metric);
}

function sameColorLegend(a: ColorLegend, b: ColorLegend): boolean {
  const colorMatters = a.mode === 'mono-color' || ((a.mode === 'perf' || a.mode === 'wind') && !a.usesPercentageScale);
  return (
    a.mode === b.mode &&
    a.domain[0] === b.domain[0] &&
    a.domain[1] === b.domain[1] &&
    a.centerLabel === b.centerLabel &&
    a.metric === b.metric &&
    a.usesPercentageScale === b.usesPercentageScale &&
    a.tacticalColorMode === b.tacticalColorMode &&
    (!colorMatters || a.color === b.color)
  );
}

/** A legend to show, with the boat colour its labels take when it belongs to one boat among several. */
export interface ShownLegend<L> {
  readonly legend: L;
  readonly labelColor?: string;
  readonly boatIndex: number;
}

/** One legend for all boats when there is one or all agree; otherwise one per boat, labelled in its colour. */
export function groupLegends<L>(legends: ReadonlyArray<{ legend: L | undefined; color: string }>, same: (a: L, b: L) => boolean): ShownLegend<L>[] {
  const present = legends.flatMap(({ legend, color }, boatIndex) => (legend ? [{ legend, color, boatIndex }] : []));
  const first = present[0];
  if (!first) return [];
  if (present.length === 1 || present.every(({ legend }) => same(first.legend, legend))) return [{ legend: first.legend, boatIndex: first.boatIndex }];
  return present.map(({ legend, color, boatIndex }) => ({ legend, labelColor: color, boatIndex }));
}

export function groupColorLegends(scales: readonly BoatTrackScales[], colors: readonly string[]): ShownLegend<ColorLegend>[] {
  return groupLegends(scales.map((s, i) => ({ legend: s.colorLegend, color: colors[i] as string })), sameColorLegend);
}

export function groupWidthLegends(scales: readonly BoatTrackScales[], colors: readonly string[]): ShownLegend<WidthLegend>[] {
  return groupLegends(
    scales.map((s, i) => ({ legend: s.widthLegend, color: colors[i] as string })),
    (a, b) => a.domain[0] === b.domain[0] && a.domain[1] === b.domain[1] && a.metric === b.metric,
  );
}
