/**
 * Row storage of the time series: rows live in chunks of up to `CHUNK_ROWS` rows. A chunk keeps
 * its row times in one typed array and each column in a store of its own, dense (one slot per
 * row) when most rows have the column, sparse (row offsets and values) otherwise, so memory
 * follows the values present rather than rows × columns.
 *
 * A chunk only ever grows at its end. Series see a chunk through views that end at some row; a
 * merge may append further rows to a chunk when the series it extends ends exactly at the
 * chunk's current end, which leaves every existing view unchanged. Absent cells are stored as
 * NaN in dense stores and not at all in sparse ones, so a NaN value reads back as absent.
 */

export const CHUNK_ROWS = 512;
const INITIAL_CAPACITY = 16;
/** A sparse store becomes dense while filling when at least this share of rows has a value. */
const DENSE_WHILE_FILLING = 0.75;
const DENSE_MIN_COUNT = 8;
/** Bytes per stored value: dense slot versus sparse entry (value + 16-bit offset). */
const DENSE_SLOT_BYTES = 8;
const SPARSE_ENTRY_BYTES = 10;

function grow(array: Float64Array, minLength: number, fillNaN: boolean): Float64Array<ArrayBuffer> {
  const length = Math.min(Math.max(array.length * 2, minLength, INITIAL_CAPACITY), CHUNK_ROWS);
  const next = new Float64Array(length);
  if (fillNaN) next.fill(Number.NaN, array.length);
  next.set(array);
  return next;
}

export class ColumnStore {
  /** Row offsets of the sparse entries; null when the store is dense. */
  private offsets: Uint16Array<ArrayBuffer> | null = new Uint16Array(INITIAL_CAPACITY);
  private values: Float64Array<ArrayBuffer> = new Float64Array(INITIAL_CAPACITY);
  /** Number of present values. */
  private count = 0;

  get(row: number): number | undefined {
    const offsets = this.offsets;
    if (offsets === null) {
      const value = this.values[row];
      return value === undefined || value !== value ? undefined : value;
    }
    const at = this.find(row);
    return at < 0 ? undefined : this.values[at];
  }

  /** Sets a value; sparse stores take rows in ascending order only. */
  set(row: number, value: number): void {
    if (value !== value) return;
    if (this.offsets === null) {
      if (row >= this.values.length) this.values = grow(this.values, row + 1, true);
      if (this.values[row] !== this.values[row]) this.count++;
      this.values[row] = value;
      return;
    }
    const count = this.count;
    if (count > 0 && (this.offsets[count - 1] as number) >= row) {
      throw new Error('Sparse column cells must be written in row order');
    }
    if (count === this.values.length) {
      this.values = grow(this.values, count + 1, false);
      const offsets = new Uint16Array(this.values.length);
      offsets.set(this.offsets);
      this.offsets = offsets;
    }
    this.offsets[count] = row;
    this.values[count] = value;
    this.count = count + 1;
    if (this.count >= DENSE_MIN_COUNT && this.count >= (row + 1) * DENSE_WHILE_FILLING) this.toDense(row + 1);
  }

  /** Position of the entry at `row` in a sparse store, or −1. */
  private find(row: number): number {
    const offsets = this.offsets as Uint16Array;
    let lo = 0;
    let hi = this.count - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const at = offsets[mid] as number;
      if (at === row) return mid;
      if (at < row) lo = mid + 1;
      else hi = mid - 1;
    }
    return -1;
  }

  private toDense(capacity: number): void {
    const offsets = this.offsets;
    if (offsets === null) return;
    const dense = new Float64Array(Math.max(capacity, INITIAL_CAPACITY)).fill(Number.NaN);
    for (let i = 0; i < this.count; i++) dense[offsets[i] as number] = this.values[i] as number;
    this.values = dense;
    this.offsets = null;
  }

  private toSparse(rows: number): void {
    if (this.offsets !== null) return;
    const offsets = new Uint16Array(this.count);
    const values = new Float64Array(this.count);
    let n = 0;
    for (let row = 0; row < rows; row++) {
      const value = this.values[row] as number;
      if (value === value) {
        offsets[n] = row;
        values[n++] = value;
      }
    }
    this.offsets = offsets;
    this.values = values;
  }

  /** Picks the smaller form for a full chunk and drops spare capacity. */
  compact(rows: number): void {
    const denseBytes = rows * DENSE_SLOT_BYTES;
    const sparseBytes = this.count * SPARSE_ENTRY_BYTES;
    if (this.offsets === null && sparseBytes < denseBytes) this.toSparse(rows);
    else if (this.offsets !== null && denseBytes <= sparseBytes) this.toDense(rows);
    if (this.offsets === null) {
      if (this.values.length !== rows) {
        const dense = new Float64Array(rows).fill(Number.NaN);
        dense.set(this.values.subarray(0, Math.min(rows, this.values.length)));
        this.values = dense;
      }
    } else if (this.values.length !== this.count) {
      this.values = this.values.slice(0, this.count);
      this.offsets = this.offsets.slice(0, this.count);
    }
  }

  /** Bytes held by the store's arrays. */
  byteSize(): number {
    return this.values.byteLength + (this.offsets?.byteLength ?? 0);
  }
}

export class Chunk {
  private times: Float64Array<ArrayBuffer> = new Float64Array(INITIAL_CAPACITY);
  /** Rows written so far; rows below it never change. */
  length = 0;
  readonly stores = new Map<string, ColumnStore>();

  get isFull(): boolean {
    return this.length >= CHUNK_ROWS;
  }

  time(row: number): number {
    return this.times[row] as number;
  }

  /** Appends a row without values and returns its row number. */
  pushRow(time: number): number {
    if (this.length >= CHUNK_ROWS) throw new Error('Chunk is full');
    if (this.length === this.times.length) this.times = grow(this.times, this.length + 1, false);
    this.times[this.length] = time;
    return this.length++;
  }

  /** Writes a cell of the last row(s) appended; NaN counts as absent. */
  set(row: number, column: string, value: number): void {
    if (value !== value) return;
    let store = this.stores.get(column);
    if (!store) this.stores.set(column, (store = new ColumnStore()));
    store.set(row, value);
  }

  get(row: number, column: string): number | undefined {
    return this.stores.get(column)?.get(row);
  }

  /** Called once the chunk is full: every store takes its smaller form. */
  compact(): void {
    if (this.times.length !== this.length) this.times = this.times.slice(0, this.length);
    for (const store of this.stores.values()) store.compact(this.length);
  }

  byteSize(): number {
    let bytes = this.times.byteLength;
    for (const store of this.stores.values()) bytes += store.byteSize();
    return bytes;
  }
}

/** Rows [start, end) of a chunk as one series sees them. */
export interface ChunkView {
  readonly chunk: Chunk;
  readonly start: number;
  end: number;
}
