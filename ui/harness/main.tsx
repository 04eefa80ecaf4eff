import '@blueprintjs/core/lib/css/blueprint.css';
import { StrictMode, useEffect, useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { TimeSeries } from '../data/timeSeries';
import { useTimeSeriesData } from '../data/useTimeSeriesData';
import { LiveDataGrid } from '../dashboard/LiveDataGrid';
import { idleRedrawIntervalMs } from '../dashboard/refreshRate';
import type { TestRange } from '../dashboard/testRanges';
import type { LiveBoatEntry } from '../dashboard/types';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { DialogServiceProvider } from '../shell/DialogService';
import { initializeStorage } from '../storage/storage';
import { SailingBoat } from './sailingData';

/** Harness settings from the query string: boats, rate (Hz), history (s), failing (a boat whose data breaks its cells). */
const params = new URLSearchParams(window.location.search);
const boatCount = Math.min(8, Math.max(1, Number(params.get('boats') ?? 2) || 2));
const rateHz = Math.min(50, Math.max(1, Number(params.get('rate') ?? 10) || 10));
const historySeconds = Math.min(3600, Math.max(0, Number(params.get('history') ?? 120) || 0));
const live = params.get('live') !== '0';
/** Seconds of data generated ahead of the clock, so that a page without live data stays full. */
const leadSeconds = Math.min(600, Math.max(0, Number(params.get('lead') ?? 0) || 0));
const failing = params.get('failing') === '1';

const NAMES = ['Vesper', 'Halcyon', 'Marlin', 'Tern', 'Osprey', 'Kestrel', 'Petrel', 'Skua'];
const BOATS = NAMES.slice(0, boatCount).map((name, i) => ({ key: `boat-${i + 1}`, name, boatLength: 10 + i, gpsOffset: 0.5 }));

/** A series whose cells cannot be read, to show how a failing cell is contained. */
class CorruptSeries extends TimeSeries {
  readonly length = 1;
  readonly columns = ['TWS', 'TWD', 'BoatSpeed', 'TWA'];
  getIndexValue(position: number): number {
    return position === 0 ? Date.now() - 1000 : Number.NaN;
  }
  getColumnValue(): number | undefined {
    throw new Error('Corrupt sample in series');
  }
}

declare global {
  interface Window {
    /** Hooks for page tests and benchmarks. */
    __harness?: {
      ready: boolean;
      redraw: () => void;
      /** Appends every boat's samples up to `until` (epoch ms) and draws the page with them at once. */
      advance: (until: number) => void;
      rows: () => number[];
    };
  }
}

function HarnessApp() {
  const [updateIntervalMs, setUpdateIntervalMs] = useState(500);
  const [testRanges, setTestRanges] = useState<readonly TestRange[]>([]);
  const [width, setWidth] = useState(() => window.innerWidth || 1200);
  const [, setTick] = useState(0);
  const { entities, appendRecords, timeSeriesByKey } = useTimeSeriesData(BOATS, {
    // Without live data, benchmarks append through `advance` and want each batch drawn at once.
    updateIntervalMs: live ? updateIntervalMs : 0,
    rerenderIntervalMs: idleRedrawIntervalMs(updateIntervalMs),
    normalizeBearingsForContinuousDisplay: true,
    maximumHistoryMs: 3_600_000,
  });

  const [sailing] = useState(() => {
    const start = Date.now() - historySeconds * 1000;
    return BOATS.map((_, i) => new SailingBoat(i + 7, start, 1 - i * 0.015));
  });
  useEffect(() => {
    const boats = sailing;
    boats.forEach((boat, i) => appendRecords(BOATS[i]!.key, boat.advance(Date.now() + leadSeconds * 1000, rateHz)));
    if (!live) return;
    const timer = setInterval(() => boats.forEach((boat, i) => appendRecords(BOATS[i]!.key, boat.advance(Date.now(), rateHz))), 40);
    return () => clearInterval(timer);
  }, [appendRecords, sailing]);

  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth || 1200);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useEffect(() => {
    window.__harness = {
      ready: true,
      redraw: () => flushSync(() => setTick((t) => t + 1)),
      advance: (until) => flushSync(() => sailing.forEach((boat, i) => appendRecords(BOATS[i]!.key, boat.advance(until, rateHz)))),
      rows: () => BOATS.map((b) => timeSeriesByKey.get(b.key)?.length ?? 0),
    };
  }, [timeSeriesByKey, appendRecords, sailing]);

  const boats = useMemo<LiveBoatEntry[]>(() => {
    const list: LiveBoatEntry[] = entities.map(({ key, name, boatLength, gpsOffset, timeSeries }) => ({ boat: { key, name, boatLength, gpsOffset }, timeSeries }));
    if (failing) list.push({ boat: { key: 'gremlin', name: 'Gremlin' }, timeSeries: new CorruptSeries() });
    return list;
  }, [entities]);
  const availableMetrics = useMemo(() => [...new Set(entities.flatMap((e) => e.timeSeries?.columns ?? []))], [entities]);

  return (
    <LiveDataGrid
      liveDataViewProps={{ boats }}
      width={width}
      availableMetrics={availableMetrics}
      mapStyleVariant="bundledStyleUrl"
      updateIntervalMs={updateIntervalMs}
      onUpdateIntervalMsChanged={setUpdateIntervalMs}
      testRanges={testRanges}
      onTestRangesChanged={setTestRanges}
      extraNavBarContent={<span className="harness-boats">{BOATS.map((b) => b.name).join(', ')}</span>}
    />
  );
}

initializeStorage();
const container = document.getElementById('root');
if (!container) throw new Error('page root element missing');
createRoot(container).render(
  <StrictMode>
    <ErrorBoundary isTopLevel>
      <DialogServiceProvider>
        <div style={{ height: '100vh' }}>
          <HarnessApp />
        </div>
      </DialogServiceProvider>
    </ErrorBoundary>
  </StrictMode>,
);
