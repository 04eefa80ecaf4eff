import { memo, useCallback, useMemo } from 'react';
import ReactGridLayout, { type Layout } from 'react-grid-layout';
import { applyLayoutChange, fitCellsToColumns, getColsForWidth, removeCell, type CellDef } from './cells';
import { CELL_TITLE_HEIGHT, GridCell } from './GridCell';
import { LiveGainLossView } from './LiveGainLossView';
import { LiveLineChartView } from './LiveLineChartView';
import { LiveNumberView } from './LiveNumberView';
import type { LiveDataViewProps } from './types';
import { LiveMapView } from '../map/LiveMapView';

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
}

// A cell is dragged by its title bar alone, so that its content keeps its own pointer handling.
const DRAG_CONFIG = { handle: '.veyra-grid-cell-title', cancel: '.veyra-grid-cell-remove' } as const;

/**
 * The grid of one page: the engine positions, drags, resizes and compacts the cells. Cells that do
 * not fit the current column count are fitted for display only; the stored layout changes only
 * when the user drags or resizes a cell.
 */
export const LiveDataGridView = memo(function LiveDataGridView({ liveDataViewProps, cells, width, mapStyleVariant, onCellsChanged }: LiveDataGridViewProps) {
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
        return (
          <div key={cell.i} data-cell-id={cell.i} data-cell-type={cell.type}>
            <GridCell cell={cell} onRemove={handleRemove} dataKey={liveDataViewProps.boats}>
              <CellContent
                cell={cell}
                liveDataViewProps={liveDataViewProps}
                width={size.width}
                height={size.height - CELL_TITLE_HEIGHT}
                mapStyleVariant={mapStyleVariant}
              />
            </GridCell>
          </div>
        );
      })}
    </ReactGridLayout>
  );
});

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
      return <LiveMapView liveDataViewProps={props.liveDataViewProps} width={props.width} height={props.height} mapStyleVariant={props.mapStyleVariant} />;
    case 'gainloss':
      return <LiveGainLossView {...props} />;
    default:
      return null;
  }
}
