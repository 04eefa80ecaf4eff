import { Button, Callout, HTMLSelect, Slider, Spinner } from '@blueprintjs/core';
import { useCallback, useMemo, useState, type ReactNode } from 'react';
import type { CsvExport } from '../dashboard/csvExport';
import { LiveDataGrid } from '../dashboard/LiveDataGrid';
import type { TestRange } from '../dashboard/testRanges';
import type { LiveBoatEntry } from '../dashboard/types';
import { boatInfoForKey, type ListedBoat } from './boats';
import type { ActiveReplay } from './useReplayMode';
import { useReplaySnapshot } from './useRecording';

export const REPLAY_SPEEDS: readonly number[] = [1, 2, 5, 10, 30, 60];

/** A replayed time as "12:03:05 UTC". */
export function formatReplayTime(time: number): string {
  return `${new Date(time).toISOString().slice(11, 19)} UTC`;
}

export interface ReplayViewProps {
  readonly replay: ActiveReplay;
  readonly allBoats: readonly ListedBoat[] | undefined;
  readonly onBackToLive: () => void;
  readonly width: number;
  readonly height: number | undefined;
  readonly pageIndex: number;
  readonly updateIntervalMs: number;
  readonly onUpdateIntervalMsChanged: (ms: number) => void;
  readonly extraNavBarContent: ReactNode;
  readonly onExportCsv: (csv: CsvExport) => void;
}

/**
 * Replay mode: the banner with the recording's name and "Back to live", the time bar (play/pause,
 * speed, the position to drag), and the dashboard showing the recording's boats at the replayed
 * time, with tests of its own.
 */
export function ReplayView({ replay, allBoats, onBackToLive, width, height, pageIndex, updateIntervalMs, onUpdateIntervalMsChanged, extraNavBarContent, onExportCsv }: ReplayViewProps) {
  const { session, info } = replay;
  const { state, seriesByKey, boatKeys } = useReplaySnapshot(session);
  const [testRanges, setTestRanges] = useState<readonly TestRange[]>([]);
  const [dragged, setDragged] = useState<number>();
  const boats = useMemo(() => boatKeys.map((key) => boatInfoForKey(key, allBoats)), [boatKeys, allBoats]);
  const entries: LiveBoatEntry[] = useMemo(() => boats.map((boat) => ({ boat, timeSeries: seriesByKey.get(boat.key) })), [boats, seriesByKey]);
  const availableMetrics = useMemo(() => {
    const names = new Set<string>();
    for (const series of seriesByKey.values()) for (const column of series.columns) names.add(column);
    return [...names];
  }, [seriesByKey]);
  const time = state.time;
  const clock = useCallback(() => time, [time]);
  const empty = info.firstAt === null;
  const shown = dragged ?? state.time;

  return (
    <div className="live-replay" style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}>
      <Callout className="live-replay-banner" intent="primary" icon="history" style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <span style={{ flex: 1 }}>
          <strong>Replay</strong> of {info.name}
          {empty && ' — the recording holds no data.'}
          {info.damage !== undefined && !state.stoppedAt && <span className="live-replay-damage"> — {info.damage}</span>}
          {state.stoppedAt !== undefined && <span className="live-replay-stopped"> — Stopped at {formatReplayTime(state.time)}: {state.stoppedAt}</span>}
          {state.error !== undefined && <span className="live-replay-error"> — {state.error}</span>}
        </span>
        <Button intent="primary" icon="feed" text="Back to live" onClick={onBackToLive} />
      </Callout>
      <div className="live-replay-timebar" style={{ display: 'flex', alignItems: 'center', gap: 12, padding: '6px 16px' }}>
        <Button
          icon={state.playing ? 'pause' : 'play'}
          aria-label={state.playing ? 'Pause' : 'Play'}
          disabled={empty}
          onClick={() => (state.playing ? session.pause() : session.play())}
        />
        <HTMLSelect aria-label="Speed" value={state.speed} onChange={(event) => session.setSpeed(Number(event.currentTarget.value))}>
          {REPLAY_SPEEDS.map((speed) => (
            <option key={speed} value={speed}>{`${speed}×`}</option>
          ))}
        </HTMLSelect>
        <div style={{ flex: 1, padding: '0 8px' }}>
          <Slider
            className="live-replay-position"
            min={state.start}
            max={Math.max(state.end, state.start + 1)}
            stepSize={100}
            value={Math.min(Math.max(shown, state.start), Math.max(state.end, state.start + 1))}
            labelRenderer={false}
            disabled={empty}
            onChange={setDragged}
            onRelease={(value) => {
              setDragged(undefined);
              void session.seek(value);
            }}
          />
        </div>
        <span className="live-replay-time" style={{ fontVariantNumeric: 'tabular-nums', minWidth: 100 }}>
          {formatReplayTime(shown)}
        </span>
        {state.busy ? <Spinner size={16} aria-label="Loading" /> : null}
      </div>
      <div style={{ flex: 1, minHeight: 0, overflow: 'auto' }}>
        <LiveDataGrid
          liveDataViewProps={{ boats: entries }}
          width={width}
          height={height}
          availableMetrics={availableMetrics}
          mapStyleVariant="bundledStyleUrl"
          pageIndex={pageIndex}
          extraNavBarContent={extraNavBarContent}
          updateIntervalMs={updateIntervalMs}
          onUpdateIntervalMsChanged={onUpdateIntervalMsChanged}
          testRanges={testRanges}
          onTestRangesChanged={setTestRanges}
          clock={clock}
          onExportCsv={onExportCsv}
        />
      </div>
    </div>
  );
}
