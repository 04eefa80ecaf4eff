import { formatAngleRelative, formatBearing } from '../data/format';
import { MeanMode } from '../data/statistics';

const DEG = Math.PI / 180;

/**
 * A running mean that values can enter and leave, in a metric's mean mode: plain sums, or sums
 * of sines and cosines for angles. Reused across a whole pass without allocating.
 */
export class MeanAccumulator {
  private count = 0;
  private sum = 0;
  private sin = 0;
  private cos = 0;

  constructor(private meanMode: MeanMode = MeanMode.Linear) {}

  reset(meanMode: MeanMode = this.meanMode): void {
    this.meanMode = meanMode;
    this.count = 0;
    this.sum = 0;
    this.sin = 0;
    this.cos = 0;
  }

  get size(): number {
    return this.count;
  }

  add(value: number): void {
    this.count++;
    if (this.meanMode === MeanMode.Linear) this.sum += value;
    else {
      this.sin += Math.sin(value * DEG);
      this.cos += Math.cos(value * DEG);
    }
  }

  remove(value: number): void {
    this.count--;
    if (this.count === 0) {
      this.sum = this.sin = this.cos = 0;
      return;
    }
    if (this.meanMode === MeanMode.Linear) this.sum -= value;
    else {
      this.sin -= Math.sin(value * DEG);
      this.cos -= Math.cos(value * DEG);
    }
  }

  /** The mean: bearings in [0, 360), relative angles in [−180, 180); undefined when empty. */
  value(): number | undefined {
    if (this.count === 0) return undefined;
    if (this.meanMode === MeanMode.Linear) return this.sum / this.count;
    const angle = Math.atan2(this.sin, this.cos) / DEG;
    return this.meanMode === MeanMode.Bearing ? formatBearing(angle) : formatAngleRelative(angle);
  }
}
