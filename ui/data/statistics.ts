import { formatAngleRelative, formatBearing } from './format';
import { isAngleRelativeMetric, isBearingMetric } from './metrics';

export const MeanMode = { Linear: 0, Bearing: 1, AngleRelative: 2 } as const;
export type MeanMode = (typeof MeanMode)[keyof typeof MeanMode];

export function meanModeForMetric(metric: string): MeanMode {
  if (isBearingMetric(metric)) return MeanMode.Bearing;
  if (isAngleRelativeMetric(metric)) return MeanMode.AngleRelative;
  return MeanMode.Linear;
}

type MaybeNumber = number | null | undefined;

function presentValues(values: Iterable<MaybeNumber>): number[] {
  const present: number[] = [];
  for (const value of values) if (value !== undefined && value !== null && !Number.isNaN(value)) present.push(value);
  return present;
}

const DEG = Math.PI / 180;

/** atan2(Σ sin, Σ cos) of the angles, in degrees, in (−180, 180]; undefined without values. */
function circularMean(angles: readonly number[]): number | undefined {
  if (angles.length === 0) return undefined;
  let sin = 0;
  let cos = 0;
  for (const angle of angles) {
    sin += Math.sin(angle * DEG);
    cos += Math.cos(angle * DEG);
  }
  return Math.atan2(sin, cos) / DEG;
}

/** The mean of the present values: arithmetic, or circular for bearings ([0, 360)) and relative angles ([−180, 180)). */
export function mean(values: Iterable<MaybeNumber>, meanMode: MeanMode = MeanMode.Linear): number | undefined {
  const present = presentValues(values);
  if (present.length === 0) return undefined;
  if (meanMode === MeanMode.Linear) {
    let sum = 0;
    for (const value of present) sum += value;
    return sum / present.length;
  }
  const angle = circularMean(present) as number;
  return meanMode === MeanMode.Bearing ? formatBearing(angle) : formatAngleRelative(angle);
}

/** The circular mean of the present values, not normalised, in (−180, 180]. */
export function meanBearing(values: Iterable<MaybeNumber>): number | undefined {
  return circularMean(presentValues(values));
}

/** Rearranges `a` so that a[k] is the k-th smallest value, with no larger value before it and no smaller after it. */
function select(a: Float64Array, k: number): void {
  let lo = 0;
  let hi = a.length - 1;
  while (lo < hi) {
    const pivot = a[(lo + hi) >> 1] as number;
    let i = lo;
    let j = hi;
    while (i <= j) {
      while ((a[i] as number) < pivot) i++;
      while ((a[j] as number) > pivot) j--;
      if (i <= j) {
        swap(a, i, j);
        i++;
        j--;
      }
    }
    if (k <= j) hi = j;
    else if (k >= i) lo = i;
    else return;
  }
}

function swap(a: Float64Array, i: number, j: number): void {
  const t = a[i] as number;
  a[i] = a[j] as number;
  a[j] = t;
}

function minFrom(a: Float64Array, from: number): number {
  let min = Infinity;
  for (let i = from; i < a.length; i++) if ((a[i] as number) < min) min = a[i] as number;
  return min;
}

/** The p-quantile as for an ascending sort (computed by selection on a copy; the input is left alone). */
export function quantile(values: ArrayLike<number>, p: number): number {
  const n = values.length;
  if (n === 0) throw new Error('quantile requires at least one data point.');
  if (!(p >= 0 && p <= 1)) throw new Error('quantiles must be between 0 and 1');
  const a = Float64Array.from(values);
  if (p === 1) return a.reduce((max, v) => (v > max ? v : max), -Infinity);
  if (p === 0) return minFrom(a, 0);
  const i = n * p;
  if (!Number.isInteger(i)) {
    const k = Math.ceil(i) - 1;
    select(a, k);
    return a[k] as number;
  }
  if (n % 2 === 0) {
    select(a, i - 1);
    return ((a[i - 1] as number) + minFrom(a, i)) / 2;
  }
  select(a, i);
  return a[i] as number;
}

/** The middle value for an odd count, the mean of the two middle values for an even count. */
export function median(values: ArrayLike<number>): number {
  return quantile(values, 0.5);
}

/** `median` of values given as a count per distinct value. */
export function medianOfCounts(counts: ReadonlyMap<number, number>): number {
  let n = 0;
  for (const count of counts.values()) n += count;
  if (n === 0) throw new Error('quantile requires at least one data point.');
  const values = [...counts.keys()].sort((a, b) => a - b);
  // The values at sorted positions ⌊(n − 1) / 2⌋ and ⌊n / 2⌋; equal for an odd count.
  const low = Math.floor((n - 1) / 2);
  const high = Math.floor(n / 2);
  let seen = 0;
  let lowValue = Number.NaN;
  for (const value of values) {
    seen += counts.get(value) as number;
    if (Number.isNaN(lowValue) && seen > low) lowValue = value;
    if (seen > high) return (lowValue + value) / 2;
  }
  return lowValue;
}
