import { Button } from '@blueprintjs/core';
import { memo, type ReactNode } from 'react';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import type { CellDef } from './cells';

/** Height of a cell's title bar, the cell's drag handle. */
export const CELL_TITLE_HEIGHT = 25;

export function cellTitle(cell: CellDef): string {
  if (cell.type === 'map') return 'Map';
  if (cell.type === 'gainloss') return 'Gain / Loss';
  return cell.metric ?? 'Title';
}

export interface GridCellProps {
  readonly cell: CellDef;
  readonly onRemove: (id: string) => void;
  /** Changes when new data arrives: a view that failed is then drawn again. */
  readonly dataKey?: unknown;
  readonly children?: ReactNode;
}

/** Frame of one cell: title bar with a remove button, and the view below it in its own error boundary. */
export const GridCell = memo(function GridCell({ cell, onRemove, dataKey, children }: GridCellProps) {
  return (
    <div className="veyra-grid-cell">
      <div className="veyra-grid-cell-title">
        <b className="veyra-grid-cell-title-text">{cellTitle(cell)}</b>
        <Button
          className="veyra-grid-cell-remove"
          icon="cross"
          size="small"
          variant="minimal"
          aria-label="Remove cell"
          onClick={() => onRemove(cell.i)}
        />
      </div>
      <div className="veyra-grid-cell-content">
        <ErrorBoundary retryKey={dataKey}>{children}</ErrorBoundary>
      </div>
    </div>
  );
});
