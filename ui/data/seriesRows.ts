import type { Chunk, ChunkView, ColumnReader } from './chunk';
import { cellValue, columnList, SeriesBuilder } from './seriesBuilder';
import { TimeSeries } from './seriesReading';

/** The store's series: rows in chunks shared between a series and its successors (see chunk.ts). */
export class TimeSeriesRows extends TimeSeries {
  readonly columns: readonly string[];
  readonly length: number;
  private readonly views: readonly ChunkView[];
  /** Position of each view's first row; one more entry holds the length. */
  private readonly viewStarts: number[];
  private readonly columnPositions: ReadonlyMap<string, number>;
  private lastView = 0;

  /**
   * A series from row times (ascending) and one array of cells per row in column order. `views`
   * is for the store's own builders, which pass ready chunk views instead of rows.
   */
  constructor(
    index: ArrayLike<number>,
    columns: readonly string[],
    values: ArrayLike<ArrayLike<number | null | undefined>>,
    views?: readonly ChunkView[],
  ) {
    super();
    // Series that share a column list share its position map.
    [this.columns, this.columnPositions] = columnList(columns);
    if (views) {
      this.views = views;
    } else {
      if (index.length !== values.length) throw new Error('Index and values length must be equal');
      if (values.length > 0 && (values[0] as ArrayLike<unknown>).length !== columns.length) {
        throw new Error('Columns and first row length must be equal');
      }
      const builder = new SeriesBuilder(this.columns);
      for (let i = 0; i < index.length; i++) {
        const time = index[i] as number;
        if (Number.isNaN(time)) throw new Error('Index values must be numbers');
        const [chunk, row] = builder.slot(time);
        const cells = values[i] as ArrayLike<number | null | undefined>;
        for (let c = 0; c < this.columns.length; c++) {
          const value = cellValue(cells[c]);
          if (value !== undefined) chunk.column(this.columns[c] as string).set(row, value);
        }
      }
      this.views = builder.takeViews();
    }
    // A plain array of small integers lives in the heap, unlike a typed array's separate buffer.
    const starts: number[] = [];
    let total = 0;
    for (const view of this.views) {
      starts.push(total);
      total += view.end - view.start;
    }
    starts.push(total);
    this.viewStarts = starts;
    this.length = total;
  }

  /**
   * @internal Chunk views of rows [from, to), for builders that share rows. A view that can grow
   * (a builder may move its end) is always a copy; the others are shared whole where they fit.
   */
  viewsBetween(from: number, to: number): ChunkView[] {
    const result: ChunkView[] = [];
    if (from >= to) return result;
    for (let v = this.locate(from); v < this.views.length; v++) {
      const view = this.views[v] as ChunkView;
      const viewStart = this.viewStarts[v] as number;
      if (viewStart >= to) break;
      const start = view.start + Math.max(from - viewStart, 0);
      const end = view.start + Math.min(to - viewStart, view.end - view.start);
      const whole = start === view.start && end === view.end && !(view.end === view.chunk.length && view.chunk.canGrow);
      result.push(whole ? view : { chunk: view.chunk, start, end });
    }
    return result;
  }

  /** @internal The chunk and chunk row of a row position inside the series. */
  chunkRow(position: number): [Chunk, number] {
    const v = this.locate(position);
    const view = this.views[v] as ChunkView;
    return [view.chunk, view.start + position - (this.viewStarts[v] as number)];
  }

  private locate(position: number): number {
    const starts = this.viewStarts;
    let v = this.lastView;
    if (v < this.views.length && (starts[v] as number) <= position && position < (starts[v + 1] as number)) return v;
    let lo = 0;
    let hi = this.views.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >>> 1;
      if ((starts[mid] as number) <= position) lo = mid;
      else hi = mid - 1;
    }
    v = lo;
    this.lastView = v;
    return v;
  }

  getIndexValue(position: number): number {
    if (!(position >= 0 && position < this.length)) return Number.NaN;
    const v = this.locate(position);
    const view = this.views[v] as ChunkView;
    return view.chunk.time(view.start + position - (this.viewStarts[v] as number));
  }

  getColumnValue(position: number, column: string): number | undefined {
    if (!(position >= 0 && position < this.length) || !this.columnPositions.has(column)) return undefined;
    const v = this.locate(position);
    const view = this.views[v] as ChunkView;
    return view.chunk.get(view.start + position - (this.viewStarts[v] as number), column);
  }

  override hasColumn(column: string): boolean {
    return this.columnPositions.has(column);
  }

  override indexReader(): (position: number) => number {
    let low = 0;
    let high = 0;
    let offset = 0;
    let chunk: Chunk | undefined;
    return (position) => {
      if (!(position >= low && position < high)) {
        if (!(position >= 0 && position < this.length)) return Number.NaN;
        const v = this.locate(position);
        const view = this.views[v] as ChunkView;
        low = this.viewStarts[v] as number;
        high = this.viewStarts[v + 1] as number;
        offset = view.start - low;
        chunk = view.chunk;
      }
      return (chunk as Chunk).time(position + offset);
    };
  }

  override columnReader(column: string): (position: number) => number | undefined {
    if (!this.columnPositions.has(column)) return () => undefined;
    let low = 0;
    let high = 0;
    let offset = 0;
    let reader: ColumnReader | undefined;
    return (position) => {
      if (!(position >= low && position < high)) {
        if (!(position >= 0 && position < this.length)) return undefined;
        const v = this.locate(position);
        const view = this.views[v] as ChunkView;
        low = this.viewStarts[v] as number;
        high = this.viewStarts[v + 1] as number;
        offset = view.start - low;
        reader = view.chunk.reader(column);
      }
      return reader?.get(position + offset);
    };
  }

  /** Per view, the chunk's counts (kept for whole packed chunks), plus the steps between views. */
  protected override intervalCounts(): ReadonlyMap<number, number> {
    const counts = new Map<number, number>();
    let previous: number | undefined;
    for (const view of this.views) {
      const first = view.chunk.time(view.start);
      if (previous !== undefined) counts.set(first - previous, (counts.get(first - previous) ?? 0) + 1);
      for (const [interval, count] of view.chunk.intervalCounts(view.start, view.end)) counts.set(interval, (counts.get(interval) ?? 0) + count);
      previous = view.chunk.time(view.end - 1);
    }
    return counts;
  }

  /** Compares the stored rows: rows of a finished series never change, so the same chunk rows hold the same cells. */
  override continues(previous: TimeSeries): boolean {
    if (previous === this) return true;
    if (!(previous instanceof TimeSeriesRows)) return false;
    if (previous.length === 0) return true;
    if (this.length === 0) return false;
    const from = previous.findFirstIndexGreaterThanEqual(this.getIndexValue(0));
    const count = previous.length - from;
    if (count > this.length) return false;
    const mine = this.viewsBetween(0, count);
    const theirs = previous.viewsBetween(from, previous.length);
    if (mine.length !== theirs.length) return false;
    for (let i = 0; i < mine.length; i++) {
      const a = mine[i] as ChunkView;
      const b = theirs[i] as ChunkView;
      if (a.chunk !== b.chunk || a.start !== b.start || a.end !== b.end) return false;
    }
    return true;
  }

  /** Rows from `start` up to but not including `end`, sharing this series' chunks; the series itself when that is all of it. */
  override slice(start = 0, end: number = this.length): TimeSeriesRows {
    const from = Math.min(Math.max(Math.trunc(start), 0), this.length);
    const to = Math.max(Math.min(Math.trunc(end), this.length), from);
    if (from === 0 && to === this.length) return this;
    return new TimeSeriesRows([], this.columns, [], this.viewsBetween(from, to));
  }

  /** Bytes held by the chunks this series sees (shared chunks counted once). */
  byteSize(): number {
    const chunks = new Set(this.views.map((view) => view.chunk));
    let bytes = 0;
    for (const chunk of chunks) bytes += chunk.byteSize();
    return bytes;
  }

  /** Number of chunk views; a measure of fragmentation. */
  get viewCount(): number {
    return this.views.length;
  }
}
