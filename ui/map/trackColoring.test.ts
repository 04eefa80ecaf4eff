import chroma from 'chroma-js';
import { describe, expect, it } from 'vitest';
import { quantile } from '../data/statistics';
import { TimeSeriesRows } from '../data/timeSeries';
import { boatColorVariants, COLOR_SCALE_PERCENTAGES, COLOR_SCALE_TWD_DELTA, niceDomain, speedColorDomain } from './colorScales';
import {
  DEFAULT_PERF_CONFIG,
  DEFAULT_TACT_CONFIG,
  DEFAULT_WIND_CONFIG,
  getSupportedModes,
  resolveMapConfig,
  type MapConfig,
  type MapMode,
} from './mapConfig';
import { computeTrackScales, groupColorLegends, twdDeviation } from './trackScales';

const hex = (name: string) => chroma(name).hex();

describe('fixed colour scales', () => {
  it.each<[number | undefined, string]>([
    [80, hex('darkred')],
    [90, hex('red')],
    [97.5, hex('yellow')],
    [100, hex('green')],
    [115, hex('black')],
    [120, hex('black')],
    [50, hex('darkred')],
    [undefined, '#ddd'],
    [Number.NaN, '#ddd'],
  ])('percentages at %s', (value, expected) => {
    expect(COLOR_SCALE_PERCENTAGES(value)).toBe(expected);
  });

  it('interpolates in HSL between stops (red → orange passes through red-orange, not grey)', () => {
    const [h, s] = chroma(COLOR_SCALE_PERCENTAGES(92.5)).hsl();
    expect(h).toBeGreaterThan(0);
    expect(h).toBeLessThan(39);
    expect(s).toBeGreaterThan(0.9);
  });

  it.each<[number, string]>([
    [-40, '#470500'],
    [-15, '#a01b1a'],
    [0, '#dddddd'],
    [5, '#6ae044'],
    [30, '#17310f'],
  ])('TWD deviation at %s', (value, expected) => {
    expect(COLOR_SCALE_TWD_DELTA(value)).toBe(expected);
  });

  it.each([
    ['#08306b', ['#bdd6fa', '#08306b', '#041733']],
    ['#ff7f00', ['#ffeedd', '#ff7f00', '#b45a00']],
    ['#b15928', ['#f7e6dd', '#b15928', '#733a1a']],
  ])('boat colour %s has its light and dark variants', (color, expected) => {
    // Hex rounding may differ by one unit per channel.
    boatColorVariants(color).forEach((variant, i) => expect(chroma.distance(variant, expected[i]!, 'rgb')).toBeLessThan(2));
  });
});

describe('quantiles and domains', () => {
  it.each([
    [0.05, 1],
    [0.8, 8.5],
    [0.95, 10],
    [0, 1],
    [1, 10],
  ])('sorted 1..10 at %s is %s', (p, expected) => {
    expect(quantile([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], p)).toBe(expected);
  });

  it.each<[number[], number[]]>([
    [[0.13, 0.5, 0.87], [0.1, 0.5, 0.9]],
    [[6.3, 7, 7.9], [6.2, 7, 8]],
    [[-3.3, 12.1], [-4, 14]],
    [[5, 5], [5, 5]],
  ])('nice %j → %j', (domain, expected) => {
    expect(niceDomain(domain).map((v) => Math.round(v * 1e9) / 1e9)).toEqual(expected);
  });

  it('a speed domain without data is [0, 10, 20]', () => {
    expect(speedColorDomain([])).toEqual([0, 10, 20]);
  });
});

const cols = (...names: string[]) => new Set(names);

describe('modes and configuration', () => {
  it.each<[string, string[], MapMode[]]>([
    ['nothing but Tails without data', [], ['mono-color']],
    ['position, heading and speed', ['Lat', 'Lon', 'Heading', 'BoatSpeed'], ['mono-color', 'perf']],
    ['with TWA, Modes', ['BoatSpeed', 'TWA'], ['mono-color', 'perf', 'wind']],
    ['TWS and TWD give Tactical', ['TWS', 'TWD'], ['mono-color', 'tact']],
    ['both current columns give Current', ['CurrentDirection', 'CurrentSpeed', 'SOG', 'TWA_Abs', 'TWD'], ['mono-color', 'perf', 'wind', 'tact', 'curr']],
  ])('%s', (_name, columns, expected) => {
    expect(getSupportedModes(cols(...columns))).toEqual(expected);
  });

  it.each<[string, MapMode, MapConfig, string[], MapConfig]>([
    ['default VMG% falls to BoatSpeed with a data scale', 'perf', DEFAULT_PERF_CONFIG, ['Lat', 'BoatSpeed'], { mode: 'perf', metric: 'BoatSpeed', usesPercentageScale: false }],
    ['a percentage metric uses the percentage scale', 'perf', DEFAULT_PERF_CONFIG, ['VMGPercOfTarget', 'BoatSpeed'], { mode: 'perf', metric: 'VMGPercOfTarget', usesPercentageScale: true }],
    ['a stored SOG never falls back to an earlier BoatSpeed', 'perf', { mode: 'perf', metric: 'SOG', usesPercentageScale: false }, ['BoatSpeed'], { mode: 'perf', metric: 'SOG', usesPercentageScale: false }],
    ['Modes without TWA resolves as Speed', 'wind', DEFAULT_WIND_CONFIG, ['BoatSpeed'], { mode: 'perf', metric: 'BoatSpeed', usesPercentageScale: false }],
    ['Modes with TWA keeps its mode', 'wind', DEFAULT_WIND_CONFIG, ['BoatSpeedPercOfTarget', 'TWA'], { mode: 'wind', metric: 'BoatSpeedPercOfTarget', usesPercentageScale: true }],
    ['Tactical without TWD shows the stored Speed configuration', 'tact', DEFAULT_TACT_CONFIG, ['BoatSpeed', 'TWS'], { mode: 'perf', metric: 'BoatSpeed', usesPercentageScale: false }],
    ['Tactical without TWD or speed is Tails', 'tact', DEFAULT_TACT_CONFIG, ['TWS'], { mode: 'mono-color' }],
    ['Tactical resolves its width metric onwards', 'tact', DEFAULT_TACT_CONFIG, ['TWD', 'SOG'], { ...DEFAULT_TACT_CONFIG, widthMetric: 'SOG' }],
    ['Current with both columns', 'curr', { mode: 'curr' }, ['CurrentDirection', 'CurrentSpeed'], { mode: 'curr' }],
    ['Current without them falls back to Speed', 'curr', { mode: 'curr' }, ['SOG'], { mode: 'perf', metric: 'SOG', usesPercentageScale: false }],
    ['no columns at all is Tails', 'perf', DEFAULT_PERF_CONFIG, [], { mode: 'mono-color' }],
  ])('%s', (_name, mode, stored, columns, expected) => {
    expect(resolveMapConfig(mode, stored, DEFAULT_PERF_CONFIG, cols(...columns))).toEqual(expected);
  });
});

const T = Date.UTC(2024, 5, 1, 12);

function speedSeries(values: number[], extra: Record<string, number[]> = {}) {
  const names = ['BoatSpeed', ...Object.keys(extra)];
  return new TimeSeriesRows(
    values.map((_, i) => T + i * 1000),
    names,
    values.map((v, i) => [v, ...Object.values(extra).map((column) => column[i])]),
  );
}

describe('computeTrackScales', () => {
  const range = { start: T, end: T + 100_000 };

  it('gives a second boat with the same metric the first boat’s domain in its own colours, and two legends', () => {
    const boats = [
      { color: '#08306b', timeSeries: speedSeries([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]), trackRange: range },
      { color: '#ff7f00', timeSeries: speedSeries([1, 2, 3, 4, 5]), trackRange: range },
    ];
    const config: MapConfig = { mode: 'perf', metric: 'BoatSpeed', usesPercentageScale: false };
    const [a, b] = computeTrackScales(boats, config);
    expect(b!.colorLegend!.domain).toEqual(a!.colorLegend!.domain);
    const top = a!.colorLegend!.domain[1];
    expect(a!.colorLegend!.scale(top)).toBe('#041733');
    expect(b!.colorLegend!.scale(top)).toBe('#b45a00');
    expect(a!.trackStyle.width).toBe(3);
    expect(a!.usesDataColorScale).toBe(true);
    const legends = groupColorLegends([a!, b!], boats.map((boat) => boat.color));
    expect(legends.map((l) => l.labelColor)).toEqual(['#08306b', '#ff7f00']);
  });

  it('shares one legend between boats on the percentage scale', () => {
    // Percentages are coloured at whole percents: 99.6 shows as 100.
    const series = new TimeSeriesRows([T], ['VMGPercOfTarget'], [[99.6]]);
    const boats = ['#08306b', '#ff7f00'].map((color) => ({ color, timeSeries: series, trackRange: range }));
    const scales = computeTrackScales(boats, { mode: 'perf', metric: 'VMGPercOfTarget', usesPercentageScale: true });
    expect(groupColorLegends(scales, ['#08306b', '#ff7f00'])).toHaveLength(1);
    expect(scales[0]!.colorLegend!.ticks).toEqual([80, 90, 100, 110]);
    const style = scales[0]!.trackStyle.color as (c: unknown) => string;
    expect(style(series.getCursorAtIndexPosition(0))).toBe(hex('green'));
  });

  it('widens Modes tracks by |TWA| between 2 and 15 px, 3 px without a value', () => {
    const twa = [-40, -40, 40, 150, 150];
    const series = speedSeries([6, 6, 6, 6, 6], { TWA: twa });
    const [scales] = computeTrackScales([{ color: '#08306b', timeSeries: series, trackRange: range }], { mode: 'wind', metric: 'BoatSpeed', usesPercentageScale: false });
    const width = scales!.trackStyle.width as (c: unknown) => number;
    expect(scales!.widthLegend).toEqual({ domain: [40, 150], metric: 'TWA' });
    expect(width(series.getCursorAtIndexPosition(0))).toBe(2);
    expect(width(series.getCursorAtIndexPosition(4))).toBe(15);
  });

  it('colours Tactical tracks by the deviation from the mean TWD, 4 px wide without a width metric', () => {
    const series = new TimeSeriesRows([T, T + 1000, T + 2000], ['TWD'], [[350], [10], [0]]);
    const [scales] = computeTrackScales([{ color: '#08306b', timeSeries: series, trackRange: range }], { mode: 'tact', tacticalColorMode: 'port-stbd', widthMetric: 'TWS' });
    const color = scales!.trackStyle.color as (c: unknown) => string;
    expect(color(series.getCursorAtIndexPosition(1))).toBe(COLOR_SCALE_TWD_DELTA(10));
    expect(scales!.trackStyle.width).toBe(4);
    expect(scales!.colorLegend).toMatchObject({ domain: [-10, 10], ticks: [-10, 0, 10], centerLabel: '0°', leftLabel: 'Port', rightLabel: 'Stbd' });
  });

  it.each<[string, number, number | undefined, 'port-stbd' | 'lifts', number | undefined]>([
    ['a veer on port tack upwind is a header', 10, -40, 'lifts', -10],
    ['a veer on starboard tack upwind is a lift', 10, 40, 'lifts', 10],
    ['a veer on port tack downwind is a lift', 10, -150, 'lifts', 10],
    ['lifts colouring needs a TWA', 10, undefined, 'lifts', undefined],
    ['port/starboard keeps the sign', 10, -40, 'port-stbd', 10],
  ])('%s', (_name, deviation, twa, mode, expected) => {
    expect(twdDeviation(200 + deviation, 200, twa, mode)).toBe(expected);
  });
});
