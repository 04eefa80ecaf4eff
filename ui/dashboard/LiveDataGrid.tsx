import { Button, Divider, Menu, MenuItem, Popover } from '@blueprintjs/core';
import { memo, useCallback, useState, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import { usePersistedStateJson, usePersistedStateNumber } from '../storage/usePersistedState';
import { addCell, createDefaultLayout, getColsForWidth, readStoredPages, reflowCells, replacePage, type CellDef, type CellType, type Pages } from './cells';
import type { CsvExport } from './csvExport';
import { DurationSelect } from './DurationSelect';
import { AUTO_STOP_OPTIONS, AVERAGE_WINDOW_OPTIONS, DISPLAY_WINDOW_OPTIONS, autoStopLabel, formatElapsed } from './durations';
import { ExportCsvButton } from './ExportCsvButton';
import { LiveDataGridConfig, type MetricCellType } from './LiveDataGridConfig';
import { LiveDataGridView } from './LiveDataGridView';
import { cellStaleAfterMs } from './refreshRate';
import { getActiveTest, startTest, stopTest, type TestRange } from './testRanges';
import type { LiveBoatEntry, LiveDataViewProps } from './types';
import '@blueprintjs/core/lib/css/blueprint.css';
import 'react-grid-layout/css/styles.css';
import './dashboard.css';

export interface LiveDataGridProps {
  readonly liveDataViewProps: { readonly boats: readonly LiveBoatEntry[] };
  /** Available pixel width (1200 while unknown). */
  readonly width: number;
  /** Metric keys offered for new cells. */
  readonly availableMetrics: readonly string[];
  readonly mapStyleVariant?: string;
  /** 0 to 4. */
  readonly pageIndex?: number;
  /** Placed at the right end of the top bar. */
  readonly extraNavBarContent?: ReactNode | (() => ReactNode);
  readonly updateIntervalMs: number;
  readonly onUpdateIntervalMsChanged: (ms: number) => void;
  /** The test ranges, owned by the screen around the dashboard so that they outlive it. */
  readonly testRanges: readonly TestRange[];
  readonly onTestRangesChanged: Dispatch<SetStateAction<readonly TestRange[]>>;
  /** Prefix of the persisted settings' keys. */
  readonly storagePrefix?: string;
  /** Height of the dashboard, which limits the metric panel. */
  readonly height?: number;
  /** The clock of the shown data, epoch milliseconds: the wall clock live, the replayed time in a replay. */
  readonly clock?: () => number;
  /** Saves a CSV export; without it the dashboard offers none. */
  readonly onExportCsv?: (csv: CsvExport) => void;
}

const WIDE = 800;

// Stored durations that make no sense (a window of 0 s, a negative delay) read as the defaults.
const POSITIVE = { validate: (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value > 0 };
const NOT_NEGATIVE = { validate: (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 0 };

function deserializePages(text: string): Pages | undefined {
  return readStoredPages(JSON.parse(text));
}

/** The dashboard: top bar with windows and tests, the grid of the page, the bottom configuration bar. */
export function LiveDataGrid({
  liveDataViewProps,
  width,
  availableMetrics,
  mapStyleVariant,
  pageIndex = 0,
  extraNavBarContent,
  updateIntervalMs,
  onUpdateIntervalMsChanged,
  testRanges,
  onTestRangesChanged: setTestRanges,
  storagePrefix = 'LiveData',
  height,
  clock = Date.now,
  onExportCsv,
}: LiveDataGridProps) {
  const [pages, setPages] = usePersistedStateJson<Pages>(`${storagePrefix}Grid_Grid`, () => [createDefaultLayout(width)], {
    deserialize: deserializePages,
  });
  const [displayWindow, setDisplayWindow] = usePersistedStateNumber<number>(`${storagePrefix}DisplayWindowSize`, 60, POSITIVE);
  const [averageWindow, setAverageWindow] = usePersistedStateNumber<number>(`${storagePrefix}AverageWindowSize`, 5, NOT_NEGATIVE);
  const [delay, setDelay] = usePersistedStateNumber<number>(`${storagePrefix}Delay`, 0, NOT_NEGATIVE);
  const [autoStop, setAutoStop] = usePersistedStateNumber<number>(`${storagePrefix}AutoStop`, 0, NOT_NEGATIVE);
  const [openPanel, setOpenPanel] = useState<MetricCellType | undefined>();

  const now = clock() - delay * 1000;
  const activeTest = getActiveTest(testRanges, now);
  const wide = width > WIDE;

  const viewProps: LiveDataViewProps = {
    boats: liveDataViewProps.boats,
    now,
    visibleDuration: displayWindow * 1000,
    averageDuration: averageWindow > 0 ? averageWindow * 1000 : undefined,
    activeTestDuration: activeTest ? now - activeTest.start : undefined,
    testRanges,
  };

  const cells: readonly CellDef[] = pages[pageIndex] ?? EMPTY_PAGE;
  const setCells = useCallback((next: readonly CellDef[]) => setPages((previous) => replacePage(previous, pageIndex, next)), [setPages, pageIndex]);
  const handleAddCell = useCallback(
    (type: CellType, metric?: string) => setPages((previous) => replacePage(previous, pageIndex, addCell(previous[pageIndex] ?? EMPTY_PAGE, type, metric))),
    [setPages, pageIndex],
  );
  const handleDefault = useCallback(() => setCells(createDefaultLayout(width)), [setCells, width]);
  const handleEmpty = useCallback(() => setCells([]), [setCells]);
  const handleFit = useCallback(() => setCells(reflowCells(cells, getColsForWidth(width))), [setCells, cells, width]);

  const gridWidth = width - (wide ? 10 : 30);
  const extra = typeof extraNavBarContent === 'function' ? extraNavBarContent() : extraNavBarContent;

  return (
    <div className="veyra-dashboard">
      <div className="veyra-dashboard-topbar">
        {wide ? <span>Display</span> : null}
        <DurationSelect value={displayWindow} options={DISPLAY_WINDOW_OPTIONS} onChange={setDisplayWindow} title="Display window" />
        {wide ? <Divider /> : null}
        {wide ? <span>Average</span> : null}
        <DurationSelect value={averageWindow} options={AVERAGE_WINDOW_OPTIONS} onChange={setAverageWindow} title="Averaging window" />
        <Divider />
        {activeTest ? (
          <Button className="veyra-test-button" onClick={() => setTestRanges((r) => stopTest(r, clock() - delay * 1000))}>
            {`Stop${wide ? ' Test' : ''} (${formatElapsed(now - activeTest.start)})`}
          </Button>
        ) : (
          <>
            <Button className="veyra-test-button" text={`Start${wide ? ' Test' : ''}`} onClick={() => setTestRanges((r) => startTest(r, clock() - delay * 1000, autoStop))} />
            <Button text="Clear" disabled={testRanges.length === 0} onClick={() => setTestRanges([])} />
            <AutoStopButton value={autoStop} onChange={setAutoStop} />
          </>
        )}
        {onExportCsv ? <ExportCsvButton viewProps={viewProps} onExport={onExportCsv} /> : null}
        <Divider />
        {extra}
      </div>
      <div className="veyra-dashboard-content" style={wide ? { padding: '0 5px' } : { paddingLeft: 10, paddingRight: 20 }}>
        <LiveDataGridView
          liveDataViewProps={viewProps}
          cells={cells}
          width={gridWidth}
          mapStyleVariant={mapStyleVariant}
          onCellsChanged={setCells}
          staleAfterMs={cellStaleAfterMs(updateIntervalMs)}
        />
      </div>
      <LiveDataGridConfig
        availableMetrics={availableMetrics}
        openPanel={openPanel}
        onOpenPanel={setOpenPanel}
        onAddCell={handleAddCell}
        onDefault={handleDefault}
        onEmpty={handleEmpty}
        onFit={handleFit}
        delay={delay}
        onDelayChange={setDelay}
        updateIntervalMs={updateIntervalMs}
        onUpdateIntervalMsChanged={onUpdateIntervalMsChanged}
        maxPanelHeight={(height ?? window.innerHeight) - 400}
      />
    </div>
  );
}

const EMPTY_PAGE: readonly CellDef[] = [];

/** The caret button with the auto-stop menu, the current choice ticked. */
const AutoStopButton = memo(function AutoStopButton({ value, onChange }: { value: number; onChange: (seconds: number) => void }) {
  return (
    <Popover
      placement="bottom-end"
      content={
        <Menu>
          {AUTO_STOP_OPTIONS.map((seconds) => (
            <MenuItem key={seconds} text={autoStopLabel(seconds)} icon={seconds === value ? 'tick' : 'blank'} onClick={() => onChange(seconds)} />
          ))}
        </Menu>
      }
    >
      <Button icon="caret-down" aria-label="Auto-stop" />
    </Popover>
  );
});
