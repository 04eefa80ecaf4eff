import { correctBounds, verticalCompactor } from 'react-grid-layout/core';

/** What a cell shows. */
export type CellType = 'number' | 'linechart' | 'map' | 'gainloss';

export const CELL_TYPES: readonly CellType[] = ['number', 'linechart', 'map', 'gainloss'];

/** Position and size of a cell in grid units (columns, rows of 100 px). */
export interface CellLayout {
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
}

/** One cell of a page, persisted as a JSON object with these member names. */
export interface CellDef {
  /** Random UUID, unique within its page; the grid engine's item key. */
  readonly i: string;
  readonly type: CellType;
  /** Metric shown by "number" and "linechart" cells. */
  readonly metric?: string;
  readonly layout: CellLayout;
}

/** Cells of up to five pages; a missing or null page is empty. */
export type Pages = ReadonlyArray<readonly CellDef[] | null | undefined>;

export const PAGE_COUNT = 5;

/** Default size of a new cell of the given type. */
export function defaultLayoutForMode(type: string): { readonly w: number; readonly h: number } {
  switch (type) {
    case 'linechart':
      return { w: 2, h: 2 };
    case 'map':
      return { w: 4, h: 4 };
    case 'gainloss':
      return { w: 4, h: 2 };
    default:
      return { w: 2, h: 1 };
  }
}

/** Column count of a grid of the given pixel width. */
export function getColsForWidth(width: number): number {
  if (width > 996) return 10;
  if (width > 768) return 6;
  if (width > 480) return 4;
  return 2;
}

/**
 * Re-packs cells row band by row band for a column count: in (y, x) order, each cell goes at the
 * cursor, a new band starting when it would stick out; widths are narrowed to the column count.
 */
export function reflowCells(cells: readonly CellDef[], cols: number): CellDef[] {
  const ordered = [...cells].sort((a, b) => a.layout.y - b.layout.y || a.layout.x - b.layout.x);
  const result: CellDef[] = [];
  let cursorX = 0;
  let cursorY = 0;
  for (const cell of ordered) {
    const { w, h } = cell.layout;
    if (cursorX + w > cols) {
      cursorX = 0;
      let bandHeight = 0;
      for (const placed of result) if (placed.layout.y === cursorY) bandHeight = Math.max(bandHeight, placed.layout.h);
      cursorY += bandHeight;
    }
    result.push({ ...cell, layout: { x: cursorX, y: cursorY, w: Math.min(w, cols), h } });
    cursorX += w;
  }
  return result;
}

const DEFAULT_PAGE: ReadonlyArray<{ type: CellType; metric?: string; w: number; h: number }> = [
  { type: 'linechart', metric: 'TWS', w: 2, h: 2 },
  { type: 'number', metric: 'TWS', w: 2, h: 2 },
  { type: 'linechart', metric: 'TWD', w: 2, h: 2 },
  { type: 'number', metric: 'TWD', w: 2, h: 2 },
  { type: 'number', metric: 'BoatSpeed', w: 2, h: 2 },
  { type: 'number', metric: 'TWA', w: 2, h: 2 },
  { type: 'map', w: 4, h: 4 },
  { type: 'gainloss', w: 4, h: 2 },
];

/** The default page for a pixel width: eight cells with new identifiers, packed for its columns. */
export function createDefaultLayout(width: number): CellDef[] {
  const cells = DEFAULT_PAGE.map(({ type, metric, w, h }) => ({
    i: crypto.randomUUID(),
    type,
    ...(metric !== undefined ? { metric } : {}),
    layout: { x: 0, y: 0, w, h },
  }));
  return reflowCells(cells, getColsForWidth(width));
}

/** A new cell of a type at the bottom-left of the page, with its type's default size. */
export function addCell(cells: readonly CellDef[], type: CellType, metric?: string): CellDef[] {
  const y = cells.reduce((bottom, cell) => Math.max(bottom, cell.layout.y + cell.layout.h), 0);
  const cell: CellDef = { i: crypto.randomUUID(), type, ...(metric !== undefined ? { metric } : {}), layout: { x: 0, y, ...defaultLayoutForMode(type) } };
  return [...cells, cell];
}

export function removeCell(cells: readonly CellDef[], id: string): CellDef[] {
  return cells.filter((cell) => cell.i !== id);
}

/** An item of the grid engine's layout report. */
export interface ReportedLayoutItem {
  readonly i: string;
  readonly x: number;
  readonly y: number;
  readonly w: number;
  readonly h: number;
}

/**
 * Takes the positions of a layout report; cells the report lacks keep theirs. Returns the same
 * list when nothing moved, so an unchanged report writes nothing.
 */
export function applyLayoutChange(cells: readonly CellDef[], report: readonly ReportedLayoutItem[]): readonly CellDef[] {
  const byId = new Map(report.map((item) => [item.i, item]));
  let changed = false;
  const next = cells.map((cell) => {
    const item = byId.get(cell.i);
    if (!item) return cell;
    const { x, y, w, h } = item;
    const l = cell.layout;
    if (l.x === x && l.y === y && l.w === w && l.h === h) return cell;
    changed = true;
    return { ...cell, layout: { x, y, w, h } };
  });
  return changed ? next : cells;
}

/**
 * The cells as a grid of `cols` columns shows them: the stored layout when every cell fits;
 * otherwise cells are narrowed and moved inside the columns the way the grid engine fits a
 * layout, then compacted upwards. For display only: the stored layout stays as the user made
 * it, so widening the grid again shows it unchanged. Returns the same list when all cells fit.
 */
export function fitCellsToColumns(cells: readonly CellDef[], cols: number): readonly CellDef[] {
  if (cells.every((cell) => cell.layout.x + cell.layout.w <= cols)) return cells;
  const fitted = verticalCompactor.compact(correctBounds(cells.map((cell) => ({ i: cell.i, ...cell.layout })), { cols }), cols);
  const byId = new Map(fitted.map((item) => [item.i, item]));
  return cells.map((cell) => {
    const item = byId.get(cell.i);
    return item ? { ...cell, layout: { x: item.x, y: item.y, w: item.w, h: item.h } } : cell;
  });
}

/** Replaces one page of the list, creating empty pages up to it. */
export function replacePage(pages: Pages, index: number, cells: readonly CellDef[]): Pages {
  const next: Array<readonly CellDef[] | null | undefined> = [...pages];
  while (next.length <= index) next.push([]);
  next[index] = cells;
  return next;
}

function isWhole(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value);
}

/** A stored cell that can be shown: an identifier and a whole-number layout; unknown types are kept. */
function readCell(value: unknown): CellDef | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { i, type, metric, layout } = value as Record<string, unknown>;
  if (typeof i !== 'string' || typeof type !== 'string' || typeof layout !== 'object' || layout === null) return undefined;
  const { x, y, w, h } = layout as Record<string, unknown>;
  if (!isWhole(x) || !isWhole(y) || !isWhole(w) || !isWhole(h) || x < 0 || y < 0 || w < 1 || h < 1) return undefined;
  return { i, type: type as CellType, ...(typeof metric === 'string' ? { metric } : {}), layout: { x, y, w, h } };
}

/**
 * Reads the stored pages: anything that is not a list gives nothing (the caller then starts from
 * the default page); pages that are not lists read as empty, cells that cannot be shown are left out.
 */
export function readStoredPages(value: unknown): Pages | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.slice(0, PAGE_COUNT).map((page) => {
    if (page === null || page === undefined) return page;
    if (!Array.isArray(page)) return [];
    const seen = new Set<string>();
    return page.flatMap((item) => {
      const cell = readCell(item);
      if (!cell || seen.has(cell.i)) return [];
      seen.add(cell.i);
      return [cell];
    });
  });
}
