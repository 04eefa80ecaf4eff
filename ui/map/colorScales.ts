import chroma from 'chroma-js';
import { quantile } from '../data/statistics';

/** Colour of a sample without a value. */
export const COLOR_TRACK_NEUTRAL = '#ddd';

/** A piecewise scale from values to colours: stops ascending, clamped outside them, neutral for a missing value. */
export interface ColorScale {
  readonly domain: readonly number[];
  (value: number | undefined): string;
}

function makeColorScale(domain: readonly number[], colors: readonly string[], mode: 'hsl' | 'lab'): ColorScale {
  const scale = chroma.scale([...colors]).domain([...domain]).mode(mode);
  const lo = domain[0] as number;
  const hi = domain.at(-1) as number;
  const apply = (value: number | undefined) => {
    if (value === undefined || !Number.isFinite(value)) return COLOR_TRACK_NEUTRAL;
    return scale(Math.min(hi, Math.max(lo, value))).hex();
  };
  return Object.assign(apply, { domain });
}

/** VMG%, BSP% and Polar%: dark red below target through yellow at 97.5 % to black well above. */
export const COLOR_SCALE_PERCENTAGES = makeColorScale(
  [80, 90, 95, 97.5, 100, 105, 115],
  ['darkred', 'red', 'orange', 'yellow', 'green', 'darkgreen', 'black'],
  'hsl',
);

/** Deviation of the TWD from its mean: reds one way, greens the other, neutral at 0. */
export const COLOR_SCALE_TWD_DELTA = makeColorScale([-30, -15, -5, 0, 5, 15, 30], ['#470500', '#a01b1a', '#ed7d7d', '#ddd', '#6ae044', '#46952d', '#17310f'], 'hsl');

/** A light, the plain and a dark variant of a colour: its HSL lightness l raised to 0.1 and to 1.5. */
export function boatColorVariants(color: string): [light: string, base: string, dark: string] {
  const [h, s, l] = chroma(color).hsl();
  const withLightness = (lightness: number) => chroma.hsl(Number.isNaN(h) ? 0 : h, s, lightness).hex();
  return [withLightness(l ** 0.1), chroma(color).hex(), withLightness(l ** 1.5)];
}

/** A data scale over three stops in the boat's colour variants, interpolated in Lab. */
export function boatColorScale(domain: readonly [number, number, number], color: string): ColorScale {
  return makeColorScale(domain, boatColorVariants(color), 'lab');
}

/** The step of about ten ticks over a span: 1, 2, 5 or 10 times a power of ten. */
export function tickStep(start: number, stop: number, count = 10): number {
  const raw = Math.abs(stop - start) / count;
  if (!(raw > 0) || !Number.isFinite(raw)) return 0;
  const power = 10 ** Math.floor(Math.log10(raw));
  const e = raw / power;
  const factor = e >= Math.sqrt(50) ? 10 : e >= Math.sqrt(10) ? 5 : e >= Math.sqrt(2) ? 2 : 1;
  return factor * power;
}

/** Rounds the first stop down and the last up to multiples of the tick step, until the step settles. */
export function niceDomain<T extends readonly number[]>(domain: T): T {
  const result = [...domain];
  let previousStep: number | undefined;
  for (let i = 0; i < 10; i++) {
    const first = result[0] as number;
    const last = result.at(-1) as number;
    const step = tickStep(first, last);
    if (step === 0 || step === previousStep) break;
    result[0] = Math.floor(first / step) * step;
    result[result.length - 1] = Math.ceil(last / step) * step;
    previousStep = step;
  }
  return result as unknown as T;
}

/** The non-missing, finite values sorted ascending. */
export function sortedValues(values: Iterable<number | undefined>): number[] {
  const present: number[] = [];
  for (const value of values) if (value !== undefined && Number.isFinite(value)) present.push(value);
  return present.sort((a, b) => a - b);
}

/** Colour domain of a speed metric: [q05 − pad, q80, q95 + pad] within the data, rounded outward; [0, 10, 20] without data. */
export function speedColorDomain(sorted: readonly number[]): [number, number, number] {
  if (sorted.length === 0) return niceDomain([0, 10, 20] as [number, number, number]);
  const q05 = quantile(sorted, 0.05);
  const q95 = quantile(sorted, 0.95);
  const pad = 0.1 * (q95 - q05);
  return niceDomain([Math.max(q05 - pad, sorted[0] as number), quantile(sorted, 0.8), Math.min(q95 + pad, sorted.at(-1) as number)] as [number, number, number]);
}

/** Width domain between two quantiles, padded by a tenth of their span within the data, rounded outward. */
export function widthDomain(sorted: readonly number[], low: number, high: number): [number, number] | undefined {
  if (sorted.length === 0) return undefined;
  const qLow = quantile(sorted, low);
  const qHigh = quantile(sorted, high);
  const pad = 0.1 * (qHigh - qLow);
  return niceDomain([Math.max(qLow - pad, sorted[0] as number), Math.min(qHigh + pad, sorted.at(-1) as number)] as [number, number]);
}

export const MIN_TRACK_WIDTH = 2;
export const MAX_TRACK_WIDTH = 15;

/** Linear from the domain to 2–15 px, clamped; a flat domain maps to the middle of the range. */
export function widthForValue(domain: readonly [number, number], value: number): number {
  const [d0, d1] = domain;
  const t = d1 === d0 ? 0.5 : (value - d0) / (d1 - d0);
  return MIN_TRACK_WIDTH + Math.min(1, Math.max(0, t)) * (MAX_TRACK_WIDTH - MIN_TRACK_WIDTH);
}
