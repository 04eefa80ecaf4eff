import { lazy, memo, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactElement } from 'react';
import ReactGridLayout, { type Layout } from 'react-grid-layout';
import { applyLayoutChange, fitCellsToColumns, getColsForWidth, removeCell, type CellDef, type CellType } from './cells';
import { cellDataColumns, cellViewProps } from './cellRedraw';
import { CELL_TITLE_HEIGHT, GridCell } from './GridCell';
import { LiveGainLossView } from './LiveGainLossView';
import { LiveLineChartView } from './LiveLineChartView';
import { LiveNumberView } from './LiveNumberView';
import type { LiveDataViewProps } from './types';

// The map renderer is a large part of the page's code: it loads after the first frame, so the
// numbers show without waiting for it.
const LiveMapView = lazy(() => import('../map/LiveMapView').then((module) => ({ default: module.LiveMapView })));

// Cells whose first draw is the heavy part of a new grid's: they follow the numbers (see useHeavyCellsShown).
const HEAVY_CELL_TYPES: ReadonlySet<CellType> = new Set<CellType>(['linechart', 'gainloss', 'map']);
/** Without data, how long after the grid's first draw its heavy cells wait. */
const HEAVY_CELLS_WITHOUT_DATA_MS = 1000;

export const ROW_HEIGHT = 100;
export const GRID_MARGIN = 10;

/** Pixel size of a cell of w × h grid units in a grid of the given width and column count. */
export function cellPixelSize(width: number, cols: number, w: number, h: number): { width: number; height: number } {
  const columnWidth = (width - GRID_MARGIN * (cols + 1)) / cols;
  return { width: columnWidth * w + GRID_MARGIN * (w - 1), height: ROW_HEIGHT * h + GRID_MARGIN * (h - 1) };
}

export interface LiveDataGridViewProps {
  readonly liveDataViewProps: LiveDataViewProps;
  readonly cells: readonly CellDef[];
  readonly width: number;
  readonly mapStyleVariant?: string;
  readonly onCellsChanged: (cells: readonly CellDef[]) => void;
  /** A cell whose data did not change is still drawn again once its inputs are this old (ms). */
  readonly staleAfterMs: number;
}

/** A cell as last drawn: its inputs and the element made from them, reused while they hold. */
interface DrawnCell {
  readonly cell: CellDef;
  readonly viewProps: LiveDataViewProps;
  readonly width: number;
  readonly height: number;
  readonly mapStyleVariant?: string;
  readonly onRemove: (id: string) => void;
  readonly pending: boolean;
  readonly element: ReactElement;
}

// A cell is dragged by its title bar alone, so that its content keeps its own pointer handling.
const DRAG_CONFIG = { handle: '.veyra-grid-cell-title', cancel: '.veyra-grid-cell-remove' } as const;

/**
 * The grid of one page: the engine positions, drags, resizes and compacts the cells. Cells that do
 * not fit the current column count are fitted for display only; the stored layout changes only
 * when the user drags or resizes a cell.
 */
export const LiveDataGridView = memo(function LiveDataGridView({ liveDataViewProps, cells, width, mapStyleVariant, onCellsChanged, staleAfterMs }: LiveDataGridViewProps) {
  const cols = getColsForWidth(width);
  const shown = useMemo(() => fitCellsToColumns(cells, cols), [cells, cols]);
  const layout = useMemo(() => shown.map((cell) => ({ i: cell.i, ...cell.layout })), [shown]);
  const gridConfig = useMemo(() => ({ cols, rowHeight: ROW_HEIGHT }), [cols]);
  const handleEdited = useCallback(
    (report: Layout) => {
      const next = applyLayoutChange(cells, report);
      if (next !== cells) onCellsChanged(next);
    },
    [cells, onCellsChanged],
  );
  const handleRemove = useCallback((id: string) => onCellsChanged(removeCell(cells, id)), [cells, onCellsChanged]);
  const heavyCellsShown = useHeavyCellsShown(liveDataViewProps.boats.some(({ timeSeries }) => timeSeries !== undefined && timeSeries.length > 0));
  // Cells as drawn by the last render; a cell whose inputs still hold gets its element back, which
  // React does not render again.
  const drawn = useRef<ReadonlyMap<string, DrawnCell>>(new Map());
  const next = new Map<string, DrawnCell>();
  useLayoutEffect(() => {
    drawn.current = next;
  });
  return (
    <ReactGridLayout
      className="veyra-grid"
      width={width}
      gridConfig={gridConfig}
      dragConfig={DRAG_CONFIG}
      layout={layout}
      onDragStop={handleEdited}
      onResizeStop={handleEdited}
    >
      {shown.map((cell) => {
        const size = cellPixelSize(width, cols, cell.layout.w, cell.layout.h);
        const pending = !heavyCellsShown && HEAVY_CELL_TYPES.has(cell.type);
        const element = drawCell(drawn.current, next, cell, liveDataViewProps, size.width, size.height - CELL_TITLE_HEIGHT, mapStyleVariant, handleRemove, staleAfterMs, pending);
        return (
          <div key={cell.i} data-cell-id={cell.i} data-cell-type={cell.type}>
            {element}
          </div>
        );
      })}
    </ReactGridLayout>
  );
});

/**
 * Whether a new grid draws its heavy cells yet. The numbers come first, so that the first frame
 * after start-up is light and shows them as soon as data arrives; the heavy cells follow right
 * after the frame in which the numbers first show data, or a second after the grid first drew
 * when no data comes. Later redraws draw every cell.
 */
function useHeavyCellsShown(hasData: boolean): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (shown) return undefined;
    const show = () => setShown(true);
    let frame: number | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (hasData) {
      // A timer set in an animation frame fires once that frame is painted.
      frame = requestAnimationFrame(() => {
        timer = setTimeout(show, 0);
      });
    } else {
      timer = setTimeout(show, HEAVY_CELLS_WITHOUT_DATA_MS);
    }
    return () => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [hasData, shown]);
  return shown;
}

/** The element of a cell: the one drawn last when its inputs still hold (see cellRedraw.ts), else a new one. */
function drawCell(
  drawn: ReadonlyMap<string, DrawnCell>,
  next: Map<string, DrawnCell>,
  cell: CellDef,
  current: LiveDataViewProps,
  width: number,
  height: number,
  mapStyleVariant: string | undefined,
  onRemove: (id: string) => void,
  staleAfterMs: number,
  pending: boolean,
): ReactElement {
  const last = drawn.get(cell.i);
  const viewProps = cellViewProps(last?.viewProps, current, cellDataColumns(cell), staleAfterMs);
  if (
    last &&
    last.viewProps === viewProps &&
    last.cell === cell &&
    last.width === width &&
    last.height === height &&
    last.mapStyleVariant === mapStyleVariant &&
    last.onRemove === onRemove &&
    last.pending === pending
  ) {
    next.set(cell.i, last);
    return last.element;
  }
  const element = (
    <GridCell cell={cell} onRemove={onRemove} dataKey={viewProps}>
      {pending ? null : <CellContent cell={cell} liveDataViewProps={viewProps} width={width} height={height} mapStyleVariant={mapStyleVariant} />}
    </GridCell>
  );
  next.set(cell.i, { cell, viewProps, width, height, mapStyleVariant, onRemove, pending, element });
  return element;
}

/** What every cell view receives. */
export interface CellViewProps {
  readonly cell: CellDef;
  readonly liveDataViewProps: LiveDataViewProps;
  readonly width: number;
  readonly height: number;
  readonly mapStyleVariant?: string;
}

/** The view of a cell by its type. */
function CellContent(props: CellViewProps) {
  switch (props.cell.type) {
    case 'number':
      return <LiveNumberView {...props} />;
    case 'linechart':
      return <LiveLineChartView {...props} />;
    case 'map':
      return (
        <Suspense fallback={<div className="veyra-map-loading">Loading map…</div>}>
          <LiveMapView liveDataViewProps={props.liveDataViewProps} width={props.width} height={props.height} mapStyleVariant={props.mapStyleVariant} />
        </Suspense>
      );
    case 'gainloss':
      return <LiveGainLossView {...props} />;
    default:
      return null;
  }
}
