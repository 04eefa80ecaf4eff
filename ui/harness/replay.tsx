import '@blueprintjs/core/lib/css/blueprint.css';
import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { ReplayView } from '../main/ReplayView';
import type { ActiveReplay } from '../main/useReplayMode';
import { memoryRecordSource, ReplaySession, type ReplayState } from '../replay/replaySession';
import { recordedSession, SESSION_BOATS, SESSION_START } from '../replay/sessionFixture';
import { DialogServiceProvider } from '../shell/DialogService';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { initializeStorage } from '../storage/storage';

/** Harness settings from the query string: seconds recorded, datagrams per second per UDP boat. */
const params = new URLSearchParams(window.location.search);
const seconds = Math.min(4 * 3600, Math.max(10, Number(params.get('seconds') ?? 600) || 600));
const rateHz = Math.min(50, Math.max(1, Number(params.get('rate') ?? 10) || 10));
const UPDATE_INTERVAL_MS = 500;

declare global {
  interface Window {
    /** Hooks for benchmarks: the session's state, playing at a speed, seeking. */
    __replayHarness?: { ready: boolean; inputs: number; state: () => ReplayState; play: (speed: number) => void; seek: (time: number) => Promise<number> };
  }
}

function makeReplay(): ActiveReplay & { inputs: number } {
  // Every boat at the full rate: the page roads as often as the datagrams.
  const inputs = recordedSession({ seconds, rateHz, pageRateHz: rateHz });
  const lastAt = inputs.at(-1)?.t ?? SESSION_START;
  const session = new ReplaySession({
    source: memoryRecordSource(inputs, 4000),
    firstAt: SESSION_START,
    lastAt,
    setup: { boats: SESSION_BOATS, defaultPreferredSource: 'udp' },
    updateIntervalMs: UPDATE_INTERVAL_MS,
    maximumHistoryMs: 3_600_000,
  });
  const info = { handle: 1, name: `${seconds} s × 3 boats at ${rateHz} Hz`, startedAt: SESSION_START, firstAt: SESSION_START, lastAt, records: inputs.length, bytes: 0 };
  return { session, info, inputs: inputs.length };
}

function ReplayHarness() {
  const [replay] = useState(makeReplay);
  const [updateIntervalMs, setUpdateIntervalMs] = useState(UPDATE_INTERVAL_MS);
  const [width, setWidth] = useState(() => window.innerWidth || 1200);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth || 1200);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  useEffect(() => {
    const { session } = replay;
    void session.open().then(() => {
      window.__replayHarness = {
        ready: true,
        inputs: replay.inputs,
        state: () => session.getSnapshot().state,
        play: (speed) => {
          session.setSpeed(speed);
          session.play();
        },
        seek: async (time) => {
          const started = performance.now();
          await session.seek(time);
          return performance.now() - started;
        },
      };
    });
    return () => session.dispose();
  }, [replay]);
  return (
    <ReplayView
      replay={replay}
      allBoats={undefined}
      onBackToLive={() => replay.session.pause()}
      width={width}
      height={window.innerHeight}
      pageIndex={0}
      updateIntervalMs={updateIntervalMs}
      onUpdateIntervalMsChanged={setUpdateIntervalMs}
      extraNavBarContent={null}
      onExportCsv={() => undefined}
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
        <div style={{ height: '100vh', display: 'flex', flexDirection: 'column' }}>
          <ReplayHarness />
        </div>
      </DialogServiceProvider>
    </ErrorBoundary>
  </StrictMode>,
);
