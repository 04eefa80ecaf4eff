import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { DesktopRecordingAPI, RecordingInfo } from '../bridge/recording';
import { ReplaySession } from '../replay/replaySession';
import type { ReplaySetup } from '../replay/replayPipeline';

/** A recording being replayed. */
export interface ActiveReplay {
  readonly session: ReplaySession;
  readonly info: RecordingInfo;
}

export interface ReplayModeOptions {
  /** The boats as set up now, used until the recording's own setup is read. */
  readonly setup: ReplaySetup;
  readonly updateIntervalMs: number;
  readonly maximumHistoryMs: number;
  /** A recording could not be opened: the host's message. */
  readonly onError: (title: string, message: string) => void;
}

export interface ReplayMode {
  readonly replay: ActiveReplay | undefined;
  /** Replays an opened recording (ending any replay under way). */
  readonly startReplay: (info: RecordingInfo) => void;
  /** "Back to live": ends the replay and closes the recording. */
  readonly endReplay: () => void;
}

/**
 * Replay mode of the main screen: one replay at a time, started from the menu (File → "Open
 * Recording…", which the host reports), from the recording indicator, or from the recent list;
 * ended by "Back to live" or when the screen goes. Live data goes on meanwhile, untouched.
 */
export function useReplayMode(recording: DesktopRecordingAPI | undefined, options: ReplayModeOptions): ReplayMode {
  const [replay, setReplay] = useState<ActiveReplay>();
  const replayRef = useRef<ActiveReplay | undefined>(undefined);
  const optionsRef = useRef(options);
  useLayoutEffect(() => {
    optionsRef.current = options;
  });

  const endReplay = useCallback(() => {
    const current = replayRef.current;
    if (!current) return;
    replayRef.current = undefined;
    current.session.dispose();
    recording?.close(current.info.handle).catch(() => undefined);
    setReplay(undefined);
  }, [recording]);

  const startReplay = useCallback(
    (info: RecordingInfo) => {
      if (!recording) return;
      endReplay();
      const { setup, updateIntervalMs, maximumHistoryMs } = optionsRef.current;
      const session = new ReplaySession({
        source: { read: (from) => recording.read(info.handle, from) },
        firstAt: info.firstAt,
        lastAt: info.lastAt,
        damage: info.damage,
        setup,
        updateIntervalMs,
        maximumHistoryMs,
      });
      // A failure shows in the session's state.
      void session.open();
      const next = { session, info };
      replayRef.current = next;
      setReplay(next);
    },
    [recording, endReplay],
  );

  useEffect(() => {
    if (!recording) return undefined;
    const stopOpened = recording.onOpened(startReplay);
    const stopFailed = recording.onOpenFailed(({ name, error }) => optionsRef.current.onError('Cannot open the recording', `${name}: ${error}`));
    return () => {
      stopOpened();
      stopFailed();
    };
  }, [recording, startReplay]);

  useEffect(() => endReplay, [endReplay]);

  return { replay, startReplay, endReplay };
}
