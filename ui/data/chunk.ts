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
 *
 * Dense columns of a filling chunk take their slots from blocks shared by the chunk: usually one
 * typed array for all of them, which a full chunk keeps as its packed dense values without a
 * copy. A chunk then owns a handful of buffers instead of one per column, which keeps the
 * allocations per row, the buffers the collector tracks and the external memory churned small.
 */

export const CHUNK_ROWS = 512;
/** A sparse column becomes dense while filling once this share of rows has a value. */
const DENSE_WHILE_FILLING = 0.75;
const DENSE_MIN_COUNT = 8;
/** Bytes per value: dense slot (8) versus sparse entry (8 + 2); a full chunk packs each column in the smaller form. */
const DENSE_SLOT_BYTES = 8;
const SPARSE_ENTRY_BYTES = 10;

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

/**
 * Dense blocks of chunks that were collected, kept for new chunks. A block is handed back only
 * once nothing can read it any more (every reader of a block holds its `DenseBlocks`), so a new
 * chunk reuses memory already in place instead of asking for fresh pages, which cost more than
 * the rest of a run when many chunks start at once.
 */
const spareBlocks = new Map<number, Float64Array[]>();
let spareBytes = 0;
const SPARE_BYTES_KEPT = 32 * 1024 * 1024;

const blockRegistry = new FinalizationRegistry<Float64Array>((block) => {
  if (spareBytes + block.byteLength > SPARE_BYTES_KEPT) return;
  let list = spareBlocks.get(block.length);
  if (!list) spareBlocks.set(block.length, (list = []));
  list.push(block);
  spareBytes += block.byteLength;
});

/** A block of `length` cells, all NaN: a spare one when there is one. */
function blockOf(length: number): Float64Array {
  const block = spareBlocks.get(length)?.pop();
  if (!block) return new Float64Array(length).fill(Number.NaN);
  spareBytes -= block.byteLength;
  return block.fill(Number.NaN);
}

/**
 * Slots of `CHUNK_ROWS` cells for the dense columns of a filling chunk, handed out from blocks.
 * A new block is sized for the columns that are not dense yet, so data whose columns all turn
 * dense together fills one block.
 */
class DenseBlocks {
  block: Float64Array | null = null;
  /** Slots handed out from `block`. */
  used = 0;
  /** Blocks allocated so far. */
  count = 0;

  /** The chunk's columns while it fills; dropped when it is packed. */
  columns: ReadonlyMap<string, OpenColumn> | null;

  constructor(columns: ReadonlyMap<string, OpenColumn>) {
    this.columns = columns;
  }

  /** A block and the start of a free slot in it (every cell NaN). */
  take(): [Float64Array, number] {
    let block = this.block;
    if (block === null || this.used * CHUNK_ROWS === block.length) {
      let sparse = 0;
      for (const column of (this.columns as ReadonlyMap<string, OpenColumn>).values()) if (column.dense === null) sparse++;
      block = this.block = blockOf(Math.max(sparse, 1) * CHUNK_ROWS);
      blockRegistry.register(this, block);
      this.used = 0;
      this.count++;
    }
    return [block, this.used++ * CHUNK_ROWS];
  }
}

/** The cells of one column of a chunk that is still filling. */
export class OpenColumn implements ColumnReader {
  /** Row offsets of the values while sparse; null once dense. */
  offsets: number[] | null = [];
  /** The values while sparse. */
  values: number[] = [];
  /** Once dense, the block holding one slot per row of the chunk (NaN when absent); null while sparse. */
  dense: Float64Array | null = null;
  /** Start of this column's slot in `dense`. */
  base = 0;
  /** Number of present values. */
  count = 0;

  constructor(private readonly blocks: DenseBlocks) {}

  get(row: number): number | undefined {
    const dense = this.dense;
    if (dense !== null) {
      const value = dense[this.base + row] as number;
      return value !== value ? undefined : value;
    }
    const offsets = this.offsets as number[];
    const at = findOffset(offsets, 0, offsets.length, row);
    return at < 0 ? undefined : this.values[at];
  }

  /** Whether the cell of the chunk's last row `row` holds a value. */
  has(row: number): boolean {
    const dense = this.dense;
    if (dense !== null) {
      const value = dense[this.base + row] as number;
      return value === value;
    }
    const offsets = this.offsets as number[];
    return offsets.length > 0 && offsets[offsets.length - 1] === row;
  }

  /** Sets the cell of the chunk's last row unless it already holds a value; NaN counts as absent. */
  set(row: number, value: number): void {
    if (value !== value) return;
    const dense = this.dense;
    if (dense !== null) {
      const at = this.base + row;
      if (dense[at] === dense[at]) return;
      dense[at] = value;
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

  /** Bytes held (estimated; a dense column counts its slot of the shared block). */
  byteSize(): number {
    return this.dense ? CHUNK_ROWS * DENSE_SLOT_BYTES : this.values.length * 16;
  }

  private toDense(): void {
    const [dense, base] = this.blocks.take();
    const offsets = this.offsets as number[];
    for (let i = 0; i < offsets.length; i++) dense[base + (offsets[i] as number)] = this.values[i] as number;
    this.dense = dense;
    this.base = base;
    this.offsets = null;
    this.values = [];
  }
}

/** Slot maps by column list; full chunks of one series mostly have the same columns in the same order. */
const slotMaps = new Map<string, ReadonlyMap<string, number>>();
const SLOT_MAPS_KEPT = 256;

/** The map from name to slot (its position in `names`), shared with earlier chunks of the same names. */
function slotMapOf(names: readonly string[]): ReadonlyMap<string, number> {
  const key = names.join('\u0000');
  const known = slotMaps.get(key);
  // A name holding the separator could give two lists one key: the names themselves decide.
  if (known && known.size === names.length && names.every((name, slot) => known.get(name) === slot)) return known;
  if (slotMaps.size >= SLOT_MAPS_KEPT) slotMaps.clear();
  const slots = new Map(names.map((name, slot) => [name, slot]));
  slotMaps.set(key, slots);
  return slots;
}

/**
 * The columns of a full chunk: dense columns side by side in one array, sparse ones in another
 * pair. A full chunk whose dense columns fill its one dense block keeps that block as is.
 */
class PackedColumns {
  private readonly slots: ReadonlyMap<string, number>;
  /** Per slot: start in `denseValues` (dense) or in the sparse arrays, then the sparse end (−1 for dense). */
  private readonly layout: Int32Array;
  private readonly denseValues: Float64Array;
  private readonly sparseOffsets: Uint16Array;
  private readonly sparseValues: Float64Array;
  /** Owner of the kept dense block: holding it keeps the block from being reused. */
  private readonly blocks: DenseBlocks | null;

  constructor(rows: number, columns: ReadonlyMap<string, OpenColumn>, blocks: DenseBlocks) {
    let denseCount = 0;
    let sparseCount = 0;
    let inBlock = 0;
    const dense: boolean[] = [];
    for (const column of columns.values()) {
      const isDense = rows * DENSE_SLOT_BYTES <= column.count * SPARSE_ENTRY_BYTES;
      dense.push(isDense);
      if (isDense) {
        denseCount++;
        if (column.dense !== null && column.dense === blocks.block) inBlock++;
      } else sparseCount += column.count;
    }
    const block = blocks.block;
    // Kept when every dense column lies in the one block, full length, with few slots unused.
    const keepBlock =
      block !== null && blocks.count === 1 && rows === CHUNK_ROWS && inBlock === denseCount && (block.length / CHUNK_ROWS - denseCount) * 8 <= block.length / CHUNK_ROWS;
    this.blocks = keepBlock ? blocks : null;
    this.slots = slotMapOf([...columns.keys()]);
    this.layout = new Int32Array(columns.size * 2);
    this.denseValues = keepBlock ? block : new Float64Array(denseCount * rows).fill(Number.NaN);
    this.sparseOffsets = new Uint16Array(sparseCount);
    this.sparseValues = new Float64Array(sparseCount);
    const layout = this.layout;
    let denseAt = 0;
    let sparseAt = 0;
    let slot = 0;
    for (const column of columns.values()) {
      if (dense[slot] && keepBlock) {
        layout[2 * slot] = column.base;
        layout[2 * slot + 1] = -1;
      } else if (dense[slot]) {
        layout[2 * slot] = denseAt;
        layout[2 * slot + 1] = -1;
        if (column.dense) this.denseValues.set(column.dense.subarray(column.base, column.base + rows), denseAt);
        else {
          for (let row = 0; row < rows; row++) {
            const value = column.get(row);
            if (value !== undefined) this.denseValues[denseAt + row] = value;
          }
        }
        denseAt += rows;
      } else {
        layout[2 * slot] = sparseAt;
        for (let row = 0; row < rows; row++) {
          const value = column.get(row);
          if (value === undefined) continue;
          this.sparseOffsets[sparseAt] = row;
          this.sparseValues[sparseAt++] = value;
        }
        layout[2 * slot + 1] = sparseAt;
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
    const start = this.layout[2 * slot] as number;
    const end = this.layout[2 * slot + 1] as number;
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
    return this.layout.byteLength + this.denseValues.byteLength + this.sparseOffsets.byteLength + this.sparseValues.byteLength;
  }
}

export class Chunk {
  /** Row times; the filling chunk's array is cut to its length when packed early. */
  private times = new Float64Array(CHUNK_ROWS);
  /** Rows written so far; rows below it never change. */
  length = 0;
  private open: Map<string, OpenColumn> | null = new Map();
  private blocks: DenseBlocks | null = new DenseBlocks(this.open as Map<string, OpenColumn>);
  private packed: PackedColumns | null = null;
  private packedIntervals: Map<number, number> | undefined;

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
    this.times[this.length] = time;
    return this.length++;
  }

  /** The column's cells for writing (the chunk must still be filling). */
  column(name: string): OpenColumn {
    const open = this.open;
    if (!open) throw new Error('Chunk is packed');
    let column = open.get(name);
    if (!column) open.set(name, (column = new OpenColumn(this.blocks as DenseBlocks)));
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
    const blocks = this.blocks as DenseBlocks;
    this.packed = new PackedColumns(this.length, this.open, blocks);
    blocks.columns = null;
    if (this.length < CHUNK_ROWS) this.times = this.times.slice(0, this.length);
    this.open = null;
    this.blocks = null;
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
