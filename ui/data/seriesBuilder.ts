import { Chunk, CHUNK_ROWS, type ChunkView, type ColumnReader, type OpenColumn } from './chunk';
import type { TimeSeries } from './seriesReading';
import { TimeSeriesRows } from './seriesRows';

/** A cell value as stored: finite numbers only; NaN, infinities and anything else count as absent. */
export function cellValue(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

const columnPositionsByList = new WeakMap<readonly string[], ReadonlyMap<string, number>>();

/**
 * The column list as series keep it (frozen) and the position of each name; series and builders
 * with the same list share both, so that a builder per batch costs no lookup table of its own.
 */
export function columnList(columns: readonly string[]): [readonly string[], ReadonlyMap<string, number>] {
  const frozen = Object.isFrozen(columns) ? columns : Object.freeze([...columns]);
  let positions = columnPositionsByList.get(frozen);
  if (!positions) {
    positions = new Map(frozen.map((column, position) => [column, position]));
    columnPositionsByList.set(frozen, positions);
  }
  return [frozen, positions];
}

/** Runs of rows shorter than this are copied instead of shared, which keeps chunks from fragmenting. */
export const MIN_SHARED_RUN = 64;

/** The columns of one source chunk that a builder takes, with where they go in one target chunk. */
interface CellCopier {
  readonly source: Chunk;
  readonly target: Chunk;
  readonly names: readonly string[];
  readonly readers: readonly ColumnReader[];
  /** Filled on the first value of each column, so that columns without values cost nothing. */
  readonly targets: (OpenColumn | undefined)[];
}

/** Copiers kept at once: one per source being merged is enough. */
const COPIER_CACHE = 4;

/**
 * Builds the rows of a new series in time order: runs of existing rows are shared where they are
 * long enough, other rows are written into chunks, appending in place to a chunk whose end the
 * builder holds. Every chunk the builder leaves behind is packed, and a trailing run that covers
 * only part of its chunk is copied on, so out-of-order merges fill chunks instead of leaving a
 * trail of partly used ones. Cells of a row keep the first value written to them.
 */
export class SeriesBuilder {
  private readonly views: ChunkView[] = [];
  readonly columns: readonly string[];
  private readonly columnSet: ReadonlyMap<string, number>;
  private readonly copiers: CellCopier[] = [];

  constructor(columns: readonly string[]) {
    [this.columns, this.columnSet] = columnList(columns);
  }

  /** The view whose chunk takes the next row; a new chunk when the last view cannot grow. */
  private tail(): ChunkView {
    const last = this.views[this.views.length - 1];
    if (last && last.end === last.chunk.length && last.chunk.canGrow) return last;
    const view: ChunkView = { chunk: new Chunk(), start: 0, end: 0 };
    const pullBack = last !== undefined && !(last.start === 0 && last.end === CHUNK_ROWS);
    if (pullBack) this.views.pop();
    else last?.chunk.pack();
    this.views.push(view);
    if (pullBack) this.copyChunkRows(last.chunk, last.start, last.end);
    return view;
  }

  /** Appends a view of existing rows (a view of its own); the chunk before it grows no more and is packed. */
  private share(view: ChunkView): void {
    this.views[this.views.length - 1]?.chunk.pack();
    this.views.push(view);
  }

  /** A new row at `time`; returns the chunk and row where its cells go (write them before the next row). */
  slot(time: number): [Chunk, number] {
    const tail = this.tail();
    const row = tail.chunk.pushRow(time);
    tail.end = row + 1;
    return [tail.chunk, row];
  }

  private copier(source: Chunk, target: Chunk): CellCopier {
    for (const copier of this.copiers) if (copier.source === source && copier.target === target) return copier;
    const names = [...source.columnNames()].filter((name) => this.columnSet.has(name));
    const copier: CellCopier = {
      source,
      target,
      names,
      readers: names.map((name) => source.reader(name) as ColumnReader),
      targets: names.map(() => undefined),
    };
    if (this.copiers.length >= COPIER_CACHE) this.copiers.shift();
    this.copiers.push(copier);
    return copier;
  }

  /** Copies rows [from, to) of a chunk as new rows, column by column. */
  private copyChunkRows(source: Chunk, from: number, to: number): void {
    for (let at = from; at < to; ) {
      const tail = this.tail();
      const chunk = tail.chunk;
      const first = chunk.length;
      const count = Math.min(to - at, CHUNK_ROWS - first);
      for (let i = 0; i < count; i++) chunk.pushRow(source.time(at + i));
      tail.end = chunk.length;
      const { names, readers, targets } = this.copier(source, chunk);
      for (let c = 0; c < names.length; c++) {
        const reader = readers[c] as ColumnReader;
        for (let i = 0; i < count; i++) {
          const value = reader.get(at + i);
          if (value !== undefined) (targets[c] ??= chunk.column(names[c] as string)).set(first + i, value);
        }
      }
      at += count;
    }
  }

  /**
   * Writes the cells of one row of a series into the last row, except the columns in `except`;
   * cells already written stay (the earlier source wins).
   */
  copyCells(series: TimeSeries, position: number, except?: ReadonlyMap<string, unknown>): void {
    const tail = this.views[this.views.length - 1] as ChunkView;
    const chunk = tail.chunk;
    const row = tail.end - 1;
    if (series instanceof TimeSeriesRows) {
      const [source, sourceRow] = series.chunkRow(position);
      const { names, readers, targets } = this.copier(source, chunk);
      for (let c = 0; c < names.length; c++) {
        const value = (readers[c] as ColumnReader).get(sourceRow);
        if (value !== undefined && !except?.has(names[c] as string)) (targets[c] ??= chunk.column(names[c] as string)).set(row, value);
      }
      return;
    }
    for (const column of series.columns) {
      if (!this.columnSet.has(column) || except?.has(column)) continue;
      const value = series.getColumnValue(position, column);
      if (value !== undefined) chunk.column(column).set(row, value);
    }
  }

  /**
   * Adds rows [from, to) of a series: views shared when long enough, when they can keep growing
   * or when they lead the new series, else copied. The leading view holds a series' oldest rows,
   * the next to be trimmed: copying it would build a chunk for rows about to leave.
   */
  addRows(series: TimeSeries, from: number, to: number): void {
    if (from >= to) return;
    if (series instanceof TimeSeriesRows && to - from >= MIN_SHARED_RUN) {
      let leading = this.views.length === 0;
      for (const view of series.viewsBetween(from, to)) {
        const growable = view.end === view.chunk.length && view.chunk.canGrow;
        if (view.end - view.start >= MIN_SHARED_RUN || growable || leading) this.share(view);
        else this.copyChunkRows(view.chunk, view.start, view.end);
        leading = false;
      }
      return;
    }
    for (let position = from; position < to; position++) {
      this.slot(series.getIndexValue(position));
      this.copyCells(series, position);
    }
  }

  /** Adds one row of a series with some cells replaced (an absent value clears the cell). */
  addRow(series: TimeSeries, position: number, replaced: ReadonlyMap<string, number | undefined>): void {
    const [chunk, row] = this.slot(series.getIndexValue(position));
    for (const [column, raw] of replaced) {
      const value = cellValue(raw);
      if (value !== undefined && this.columnSet.has(column)) chunk.column(column).set(row, value);
    }
    this.copyCells(series, position, replaced);
  }

  /** @internal Hands over the views built so far; the last chunk stays open for appending unless full. */
  takeViews(): ChunkView[] {
    const last = this.views[this.views.length - 1];
    if (last?.chunk.isFull) last.chunk.pack();
    this.copiers.length = 0;
    return this.views.splice(0);
  }

  finish(): TimeSeriesRows {
    return new TimeSeriesRows([], this.columns, [], this.takeViews());
  }
}
