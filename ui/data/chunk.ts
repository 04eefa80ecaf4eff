/**
 * Row storage of the time series: rows live in chunks of up to `CHUNK_ROWS` rows.
 *
 * While a chunk fills, each column keeps its cells in plain arrays, dense (one slot per row)
 * when most rows have the column, sparse (row offsets and values) otherwise. When the chunk is
 * full it is packed once: all dense columns into one typed array, all sparse ones into another
 * pair, so memory follows the values present rather than rows × columns, with a small fixed
 * cost per chunk.
 *
 * A chunk only ever grows at its end. Series see a chunk through views that end at some row; a
 * builder may append further rows to a chunk when the series it extends ends exactly at the
 * chunk's current end, which leaves every existing view unchanged. A chunk that no builder will
 * grow any more is packed too, whatever its length. Cells are written only to the last row, and
 * the first value written to a cell stays: writing the rows of equal time in order of priority
 * merges them with the earlier one winning. Absent cells are NaN in dense columns and missing in
 * sparse ones, so a NaN value reads back as absent.
 */

export const CHUNK_ROWS = 512;
/** A sparse column becomes dense while filling once this share of rows has a value. */
const DENSE_WHILE_FILLING = 0.75;
const DENSE_MIN_COUNT = 8;
/**
 * A filling chunk makes the array it will be packed into at a row from `PACK_TARGET_FROM_ROW`
 * (shorter chunks are often packed early) on, staggered over `PACK_TARGET_SPREAD_ROWS` rows from
 * one chunk to the next, so that series started together do not all make theirs in one run.
 */
const PACK_TARGET_FROM_ROW = 64;
const PACK_TARGET_SPREAD_ROWS = 256;
const PACK_TARGET_STAGGER = 53;
let packTargetStagger = 0;
/** Bytes per value: dense slot (8) versus sparse entry (8 + 2); a full chunk packs each column in the smaller form. */
const DENSE_SLOT_BYTES = 8;
const SPARSE_ENTRY_BYTES = 10;

/**
 * Arrays for the dense columns of chunks to come, made by the filling chunks a row's share at a
 * time (see `Chunk.packTarget`): a new chunk turns its columns dense within its first rows, and
 * series started together would otherwise all make a hundred fresh arrays each in the same run.
 * Arrays here were never handed out, so none is shared. At most 8 MB are kept.
 */
const spareColumnArrays: Float64Array[] = [];
const SPARE_COLUMN_ARRAYS_KEPT = 2048;
let columnArraysOwed = 0;

const newColumnArray = () => new Float64Array(CHUNK_ROWS).fill(Number.NaN);

/** `count` more arrays for chunks to come (fractions add up). */
function prepareColumnArrays(count: number): void {
  columnArraysOwed += count;
  while (columnArraysOwed >= 1) {
    columnArraysOwed--;
    if (spareColumnArrays.length < SPARE_COLUMN_ARRAYS_KEPT) spareColumnArrays.push(newColumnArray());
  }
}

export interface ColumnReader {
  get(row: number): number | undefined;
}

function findOffset(offsets: ArrayLike<number>, from: number, to: number, row: number): number {
  let lo = from;
  let hi = to - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const at = offsets[mid] as number;
    if (at === row) return mid;
    if (at < row) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

/** The cells of one column of a chunk that is still filling. */
export class OpenColumn implements ColumnReader {
  /** Row offsets of the values while sparse; null once dense. */
  offsets: number[] | null = [];
  /** The values while sparse. */
  values: number[] = [];
  /** One slot per row of the chunk (NaN when absent) once dense; null while sparse. */
  dense: Float64Array | null = null;
  /** Number of present values. */
  count = 0;

  get(row: number): number | undefined {
    const dense = this.dense;
    if (dense !== null) {
      const value = dense[row] as number;
      return value !== value ? undefined : value;
    }
    const offsets = this.offsets as number[];
    const at = findOffset(offsets, 0, offsets.length, row);
    return at < 0 ? undefined : this.values[at];
  }

  /** Whether the cell of the chunk's last row `row` holds a value. */
  has(row: number): boolean {
    const dense = this.dense;
    if (dense !== null) return dense[row] === dense[row];
    const offsets = this.offsets as number[];
    return offsets.length > 0 && offsets[offsets.length - 1] === row;
  }

  /** Sets the cell of the chunk's last row unless it already holds a value; NaN counts as absent. */
  set(row: number, value: number): void {
    if (value !== value) return;
    const dense = this.dense;
    if (dense !== null) {
      if (dense[row] === dense[row]) return;
      dense[row] = value;
      this.count++;
      return;
    }
    const offsets = this.offsets as number[];
    const last = offsets.length - 1;
    if (last >= 0 && (offsets[last] as number) >= row) {
      if (offsets[last] !== row) throw new Error('Column cells must be written in row order');
      return;
    }
    offsets.push(row);
    this.values.push(value);
    this.count++;
    if (this.count >= DENSE_MIN_COUNT && this.count >= (row + 1) * DENSE_WHILE_FILLING) this.toDense();
  }

  /** Bytes held (estimated). */
  byteSize(): number {
    return this.dense ? this.dense.byteLength : this.values.length * 16;
  }

  private toDense(): void {
    const dense = spareColumnArrays.pop() ?? newColumnArray();
    const offsets = this.offsets as number[];
    for (let i = 0; i < offsets.length; i++) dense[offsets[i] as number] = this.values[i] as number;
    this.dense = dense;
    this.offsets = null;
    this.values = [];
  }
}

/** The columns of a full chunk: dense columns side by side in one array, sparse ones in another pair. */
class PackedColumns {
  private readonly slots = new Map<string, number>();
  /** Per slot: start in `denseValues` (dense) or in the sparse arrays; `ends` holds the sparse end, −1 for dense. */
  private readonly starts: Int32Array;
  private readonly ends: Int32Array;
  private readonly denseValues: Float64Array;
  private readonly sparseOffsets: Uint16Array;
  private readonly sparseValues: Float64Array;

  /** `prepared`, all NaN, becomes the dense values when it has their size. */
  constructor(rows: number, columns: ReadonlyMap<string, OpenColumn>, prepared: Float64Array | null) {
    let denseCount = 0;
    let sparseCount = 0;
    const dense: boolean[] = [];
    for (const column of columns.values()) {
      const isDense = rows * DENSE_SLOT_BYTES <= column.count * SPARSE_ENTRY_BYTES;
      dense.push(isDense);
      if (isDense) denseCount++;
      else sparseCount += column.count;
    }
    this.starts = new Int32Array(columns.size);
    this.ends = new Int32Array(columns.size);
    this.denseValues = prepared?.length === denseCount * rows ? prepared : new Float64Array(denseCount * rows).fill(Number.NaN);
    this.sparseOffsets = new Uint16Array(sparseCount);
    this.sparseValues = new Float64Array(sparseCount);
    let denseAt = 0;
    let sparseAt = 0;
    let slot = 0;
    for (const [name, column] of columns) {
      this.slots.set(name, slot);
      if (dense[slot]) {
        this.starts[slot] = denseAt;
        this.ends[slot] = -1;
        if (column.dense) this.denseValues.set(column.dense.subarray(0, rows), denseAt);
        else {
          for (let row = 0; row < rows; row++) {
            const value = column.get(row);
            if (value !== undefined) this.denseValues[denseAt + row] = value;
          }
        }
        denseAt += rows;
      } else {
        this.starts[slot] = sparseAt;
        for (let row = 0; row < rows; row++) {
          const value = column.get(row);
          if (value === undefined) continue;
          this.sparseOffsets[sparseAt] = row;
          this.sparseValues[sparseAt++] = value;
        }
        this.ends[slot] = sparseAt;
      }
      slot++;
    }
  }

  columnNames(): IterableIterator<string> {
    return this.slots.keys();
  }

  get(row: number, column: string): number | undefined {
    const slot = this.slots.get(column);
    return slot === undefined ? undefined : this.getSlot(slot, row);
  }

  private getSlot(slot: number, row: number): number | undefined {
    const start = this.starts[slot] as number;
    const end = this.ends[slot] as number;
    if (end < 0) {
      const value = this.denseValues[start + row] as number;
      return value !== value ? undefined : value;
    }
    const at = findOffset(this.sparseOffsets, start, end, row);
    return at < 0 ? undefined : this.sparseValues[at];
  }

  reader(column: string): ColumnReader | undefined {
    const slot = this.slots.get(column);
    if (slot === undefined) return undefined;
    return { get: (row) => this.getSlot(slot, row) };
  }

  byteSize(): number {
    return this.starts.byteLength * 2 + this.denseValues.byteLength + this.sparseOffsets.byteLength + this.sparseValues.byteLength;
  }
}

export class Chunk {
  private times: number[] | Float64Array = [];
  /** Rows written so far; rows below it never change. */
  length = 0;
  private open: Map<string, OpenColumn> | null = new Map();
  private packed: PackedColumns | null = null;
  private packedIntervals: Map<number, number> | undefined;
  /**
   * The array the dense columns will be packed into, made while the chunk fills and written with
   * NaN a row's share at a time: the first write to a fresh array faults its pages in one by one
   * (about 2 ms per 400 kB on a virtual machine), and series that started together fill up
   * together, so packing them all in one run would cost more than the rest of the run.
   */
  private packTarget: Float64Array | null = null;
  /** Dense columns when `packTarget` was made: the arrays the next chunk will take. */
  private denseColumns = 0;
  /** Cells of `packTarget` written so far. */
  private packTargetReady = 0;
  /** The row at which `packTarget` is made; past the end when the chunk had no dense column by then. */
  private packTargetRow = PACK_TARGET_FROM_ROW + (packTargetStagger = (packTargetStagger + PACK_TARGET_STAGGER) % PACK_TARGET_SPREAD_ROWS);

  get isFull(): boolean {
    return this.length >= CHUNK_ROWS;
  }

  /** Whether rows may still be appended. */
  get canGrow(): boolean {
    return this.open !== null && this.length < CHUNK_ROWS;
  }

  time(row: number): number {
    return this.times[row] as number;
  }

  /** Appends a row without values and returns its row number. */
  pushRow(time: number): number {
    if (!this.canGrow) throw new Error(this.open ? 'Chunk is full' : 'Chunk is packed');
    (this.times as number[]).push(time);
    const row = this.length++;
    if (row >= this.packTargetRow) this.prepareAhead(row);
    return row;
  }

  /** A row's share of what packing this chunk and filling the next one will take. */
  private prepareAhead(row: number): void {
    let target = this.packTarget;
    if (target === null) {
      // Sized for the columns dense by now; a chunk whose columns change packs into a fresh array.
      let dense = 0;
      for (const column of (this.open as Map<string, OpenColumn>).values()) if (column.dense !== null) dense++;
      if (dense === 0) {
        this.packTargetRow = CHUNK_ROWS;
        return;
      }
      target = this.packTarget = new Float64Array(dense * CHUNK_ROWS);
      this.denseColumns = dense;
    }
    const from = this.packTargetRow;
    prepareColumnArrays(this.denseColumns / (CHUNK_ROWS - from));
    const ready = Math.min(target.length, Math.ceil((target.length * (row + 1 - from)) / (CHUNK_ROWS - from)));
    if (ready > this.packTargetReady) target.fill(Number.NaN, this.packTargetReady, ready);
    this.packTargetReady = Math.max(ready, this.packTargetReady);
  }

  /** The column's cells for writing (the chunk must still be filling). */
  column(name: string): OpenColumn {
    const open = this.open;
    if (!open) throw new Error('Chunk is packed');
    let column = open.get(name);
    if (!column) open.set(name, (column = new OpenColumn()));
    return column;
  }

  get(row: number, name: string): number | undefined {
    return this.open ? this.open.get(name)?.get(row) : (this.packed as PackedColumns).get(row, name);
  }

  columnNames(): IterableIterator<string> {
    return this.open ? this.open.keys() : (this.packed as PackedColumns).columnNames();
  }

  reader(name: string): ColumnReader | undefined {
    return this.open ? this.open.get(name) : (this.packed as PackedColumns).reader(name);
  }

  /** Packs the chunk into typed arrays (it grows no more); readers keep seeing the same cells. */
  pack(): void {
    if (!this.open) return;
    const target = this.length === CHUNK_ROWS ? this.packTarget : null;
    target?.fill(Number.NaN, this.packTargetReady);
    this.packed = new PackedColumns(this.length, this.open, target);
    this.packTarget = null;
    this.times = Float64Array.from(this.times);
    this.open = null;
  }

  /**
   * Count of each difference between successive row times within rows [start, end): the part of
   * a series' median interval that this chunk contributes; kept for a whole packed chunk.
   */
  intervalCounts(start: number, end: number): ReadonlyMap<number, number> {
    const whole = this.open === null && start === 0 && end === this.length;
    if (whole && this.packedIntervals) return this.packedIntervals;
    const counts = new Map<number, number>();
    for (let row = start + 1; row < end; row++) {
      const interval = (this.times[row] as number) - (this.times[row - 1] as number);
      counts.set(interval, (counts.get(interval) ?? 0) + 1);
    }
    if (whole) this.packedIntervals = counts;
    return counts;
  }

  /** Bytes of cell and time storage (estimated for a chunk that is still filling). */
  byteSize(): number {
    let bytes = this.length * 8;
    if (this.packed) return bytes + this.packed.byteSize();
    for (const column of (this.open as Map<string, OpenColumn>).values()) bytes += column.byteSize();
    return bytes;
  }
}

/** Rows [start, end) of a chunk as one series sees them. */
export interface ChunkView {
  readonly chunk: Chunk;
  readonly start: number;
  end: number;
}
