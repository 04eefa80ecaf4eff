import { useEffect, useState, useSyncExternalStore } from 'react';
import type { DesktopRecordingAPI, RecordingStatus } from '../bridge/recording';
import { RecordingTap } from '../replay/recordingTap';
import type { ReplaySession, ReplaySnapshot } from '../replay/replaySession';

/** The recorder's status as the host reports it; undefined without a host or before the first report. */
export function useRecordingStatus(recording: DesktopRecordingAPI | undefined): RecordingStatus | undefined {
  const [status, setStatus] = useState<RecordingStatus>();
  useEffect(() => {
    if (!recording) return undefined;
    let stopped = false;
    recording
      .getStatus()
      .then((first) => {
        if (!stopped) setStatus((current) => current ?? first);
      })
      .catch((error: unknown) => console.warn('recording status unavailable', error));
    const stop = recording.onStatus((next) => setStatus(next));
    return () => {
      stopped = true;
      stop();
    };
  }, [recording]);
  return status;
}

/** The page's recording tap for as long as the screen is shown; undefined without a host. */
export function useRecordingTap(recording: DesktopRecordingAPI | undefined): RecordingTap | undefined {
  const [tap, setTap] = useState<RecordingTap>();
  useEffect(() => {
    if (!recording) return undefined;
    const next = new RecordingTap((records) => recording.append(records));
    setTap(next);
    return () => {
      next.flush();
      setTap(undefined);
    };
  }, [recording]);
  return tap;
}

/** The replay's current snapshot; the view redraws whenever the session notifies. */
export function useReplaySnapshot(session: ReplaySession): ReplaySnapshot {
  return useSyncExternalStore(session.subscribe, session.getSnapshot, session.getSnapshot);
}
