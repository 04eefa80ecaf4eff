/**
 * A group of a line's samples that fall into one span of time: its first, lowest, highest and
 * last sample (the first of equal extremes), and how many it has.
 */
interface Group {
  readonly key: number;
  firstTime: number;
  firstValue: number;
  lowTime: number;
  lowValue: number;
  highTime: number;
  highValue: number;
  lastTime: number;
  lastValue: number;
  count: number;
}

/** Groups of a span this many times narrower than a pixel at most: spans step by a quarter power of two. */
const SPAN_STEPS_PER_DOUBLING = 4;

/** The group span for a window: the largest quarter power of two of milliseconds not wider than a pixel. */
export function groupSpan(start: number, end: number, plotWidth: number): number {
  const perPixel = (end - start) / Math.max(1, plotWidth);
  if (!(perPixel > 0) || !Number.isFinite(perPixel)) return 1;
  return 2 ** (Math.floor(Math.log2(perPixel) * SPAN_STEPS_PER_DOUBLING) / SPAN_STEPS_PER_DOUBLING);
}

const round1 = (v: number) => Math.round(v * 10) / 10;

/**
 * One boat's line reduced to what its pixels can show, kept from redraw to redraw. Samples are
 * grouped by spans of time at most a pixel wide, aligned to whole multiples of the span so that a
 * sliding window keeps its groups; a group draws its first, lowest, highest and last sample in
 * their order, which draws the same pixels as every sample when samples are denser than pixels.
 * A redraw takes the samples newer than the last one taken and drops the groups that left the
 * window: its cost follows the new samples and the plot's width, not the samples in the window.
 *
 * The line's segments (flat time, value lists, times ascending across them) come from
 * `LinePaths.update`, which keeps its list of segments while the line continues and makes a new
 * one when it walks the window anew; a new list, or a new span, starts the groups afresh.
 */
export class ReducedLine {
  private source: readonly (readonly number[])[] | undefined;
  private span = Number.NaN;
  private segments: Group[][] = [];
  /** Time of the newest sample taken. */
  private newest = Number.NEGATIVE_INFINITY;

  update(segments: readonly (readonly number[])[], start: number, end: number, plotWidth: number): void {
    const span = groupSpan(start, end, plotWidth);
    if (segments !== this.source || span !== this.span) {
      this.source = segments;
      this.span = span;
      this.segments = [];
      this.newest = Number.NEGATIVE_INFINITY;
    }
    // New samples lie in the last segments, from the one that holds the newest sample taken on.
    let from = segments.length - 1;
    while (from > 0 && firstTime(segments[from] as readonly number[]) > this.newest) from--;
    for (let s = Math.max(0, from); s < segments.length; s++) this.take(segments[s] as readonly number[]);
    this.dropBefore(start);
  }

  /** SVG path data of the line, mapped by the scales. */
  path(x: (t: number) => number, y: (v: number) => number): string {
    let d = '';
    let move = true;
    const point = (t: number, v: number) => {
      d += `${move ? 'M' : 'L'}${round1(x(t))},${round1(y(v))}`;
      move = false;
    };
    for (const segment of this.segments) {
      move = true;
      for (const group of segment) {
        point(group.firstTime, group.firstValue);
        // The extremes between the first and the last sample, in their order.
        const { firstTime, lastTime, lowTime, highTime } = group;
        const earlier = Math.min(lowTime, highTime);
        const later = Math.max(lowTime, highTime);
        if (earlier !== firstTime && earlier !== lastTime) point(earlier, earlier === lowTime ? group.lowValue : group.highValue);
        if (later !== earlier && later !== firstTime && later !== lastTime) point(later, later === lowTime ? group.lowValue : group.highValue);
        if (group.count > 1) point(group.lastTime, group.lastValue);
      }
    }
    return d;
  }

  /** Takes the samples of one segment newer than the newest taken; its first sample starts a new segment. */
  private take(segment: readonly number[]): void {
    let i = firstAfter(segment, this.newest);
    if (i >= segment.length) return;
    let groups = i === 0 || this.segments.length === 0 ? undefined : this.segments[this.segments.length - 1];
    if (!groups) this.segments.push((groups = []));
    const span = this.span;
    let group = groups[groups.length - 1];
    for (; i < segment.length; i += 2) {
      const time = segment[i] as number;
      const value = segment[i + 1] as number;
      const key = Math.floor(time / span);
      if (!group || group.key !== key) {
        group = { key, firstTime: time, firstValue: value, lowTime: time, lowValue: value, highTime: time, highValue: value, lastTime: time, lastValue: value, count: 1 };
        groups.push(group);
        continue;
      }
      if (value < group.lowValue) {
        group.lowValue = value;
        group.lowTime = time;
      }
      if (value > group.highValue) {
        group.highValue = value;
        group.highTime = time;
      }
      group.lastTime = time;
      group.lastValue = value;
      group.count++;
    }
    this.newest = segment[segment.length - 2] as number;
  }

  /** Drops the groups that end before `start`: a group reaching into the window stays whole. */
  private dropBefore(start: number): void {
    const before = Math.floor(start / this.span);
    let emptied = 0;
    for (const groups of this.segments) {
      let count = 0;
      while (count < groups.length && (groups[count] as Group).key < before) count++;
      if (count < groups.length) {
        if (count > 0) groups.splice(0, count);
        break;
      }
      emptied++;
    }
    if (emptied > 0) this.segments.splice(0, emptied);
  }
}

function firstTime(segment: readonly number[]): number {
  return segment.length === 0 ? Number.POSITIVE_INFINITY : (segment[0] as number);
}

/** Index of the first sample of a segment later than `time` (the segment's length when none is). */
function firstAfter(segment: readonly number[], time: number): number {
  let low = 0;
  let high = segment.length / 2;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if ((segment[middle * 2] as number) > time) high = middle;
    else low = middle + 1;
  }
  return low * 2;
}
