import { Button, Callout } from '@blueprintjs/core';
import createDebug from 'debug';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { AuthenticationStateType } from '../auth/authenticationController';
import { canSignIn, sharedAuthentication } from '../auth/sharedAuthentication';
import { showLoginDialog } from '../auth/showLoginDialog';
import { useAuthenticationState } from '../auth/useAuthenticationState';
import { buildCsv, csvFileName, type CsvExport } from '../dashboard/csvExport';
import { LiveDataGrid } from '../dashboard/LiveDataGrid';
import { idleRedrawIntervalMs, readRefreshIntervalMs } from '../dashboard/refreshRate';
import type { TestRange } from '../dashboard/testRanges';
import type { LiveBoatEntry } from '../dashboard/types';
import { TimeSeriesRows } from '../data/timeSeries';
import { useTimeSeriesData } from '../data/useTimeSeriesData';
import type { DesktopRecordingAPI } from '../bridge/recording';
import type { AddUDPMessageReceivedListener, ParsedUDPMessage } from '../intake/udpFormat';
import { appendToUDPMessageLog, type UDPMessageLog } from '../intake/udpMessageLog';
import { UDPDebugView } from '../intake/UDPDebugView';
import { useUDPMessageReceived } from '../intake/useUDPMessageReceived';
import { VIRIzoVezaro } from '../intake/virIzoVezaro';
import type { LiveBoat } from '../online/operations';
import { useBoatsLiveData } from '../online/useBoatsLiveData';
import { getEnvironmentOrFail } from '../settings';
import { useDialogService } from '../shell/DialogService';
import { saveTextFile, type SaveFile } from '../shell/saveTextFile';
import { renderStarted, timeWork } from '../shell/workTimes';
import { usePersistedState, usePersistedStateJson, usePersistedStateNumber } from '../storage/usePersistedState';
import { boatInfoForKey, windowTitle } from './boats';
import { useLocalTimeOffsetWarning } from './clockCheck';
import { LiveBoatSourceConfig } from './LiveBoatSourceConfig';
import { LiveSourceRouter } from './liveSourceRouter';
import { RecordingIndicator } from './RecordingIndicator';
import { ReplayView } from './ReplayView';
import { useRecordingStatus, useRecordingTap } from './useRecording';
import { useReplayMode } from './useReplayMode';
import './main.css';
import { buildPortMap, listenPorts, portMapSignature, readSelectedBoats, type DefaultPreferredSource, type SelectedBoat } from './sourceStatus';
import { useBoatList } from './useBoatList';

const log = createDebug('live2');

/** What the main screen needs of the host (`desktopAPI`). */
export interface LiveHostAPI {
  readonly allowOfflineBoat?: boolean;
  readonly setUDPListenPorts?: (ports: readonly number[]) => void;
  readonly addUDPMessageReceivedListener?: AddUDPMessageReceivedListener;
  /** The host's save dialog; without it exports are downloads. */
  readonly saveFile?: SaveFile;
  /** The host's session recordings; without it there is no recording and no replay. */
  readonly recording?: DesktopRecordingAPI;
}

/** What `window.__veyraLiveStats()` reports. */
export interface LiveStats {
  readonly udpMessages: number;
  readonly appendedRecords: number;
  readonly storedRows: number;
  /** Bytes of the stored series' cells and times (their chunks, each counted once per series). */
  readonly storedBytes: number;
}

export const PAGE_COUNT = 5;
const HISTORY_MS = 3_600_000;
const DEFAULT_UPDATE_INTERVAL_MS = 500;
/** The holder's runs, timed for benchmarks (nothing while not recording). */
const timeHolderRun = (run: () => void) => timeWork('holder', run);
const UNKNOWN_WIDTH = 1200;
const NO_BOATS: readonly SelectedBoat[] = [];

function readDefaultPreferredSource(text: string): DefaultPreferredSource | undefined {
  return text === 'udp' || text === 'online' ? text : undefined;
}

/**
 * Loads "/boats.json" once when no boat list is stored; any failure leaves the list empty.
 * Returns whether the list is settled (stored, or the file was tried), so that the configuration
 * bar starts in the right form.
 */
function usePreconfiguredBoats(stored: readonly SelectedBoat[] | undefined, setConfig: (boats: SelectedBoat[]) => void): boolean {
  const needed = stored === undefined;
  const [tried, setTried] = useState(false);
  useEffect(() => {
    if (!needed) return undefined;
    let cancelled = false;
    fetch('/boats.json')
      .then((response) => (response.ok ? response.json() : undefined))
      .then((value: unknown) => {
        const boats = readSelectedBoats(value);
        if (cancelled || boats === undefined) return;
        log('Loaded initial config %o', value);
        setConfig(boats);
      })
      .catch(() => undefined)
      .finally(() => {
        if (!cancelled) setTried(true);
      });
    return () => {
      cancelled = true;
    };
  }, [needed, setConfig]);
  return !needed || tried;
}

interface MeasuredSize {
  readonly width: number;
  readonly height?: number;
  readonly measured: boolean;
}

/**
 * The size of an element: the width is UNKNOWN_WIDTH and `measured` false until the first
 * measurement (always true where the platform cannot measure). The first measurement is taken as
 * the element is attached, so that what waits for it is drawn in the same frame; resizes come
 * from a ResizeObserver.
 */
function useMeasuredWidth(): [(element: HTMLDivElement | null) => void, number, number | undefined, boolean] {
  const [size, setSize] = useState<MeasuredSize>({
    width: UNKNOWN_WIDTH,
    measured: typeof ResizeObserver === 'undefined',
  });
  const observer = useRef<ResizeObserver | undefined>(undefined);
  const ref = useCallback((element: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = undefined;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const update = (width: number, height: number) =>
      setSize((previous) => (previous.measured && previous.width === width && previous.height === height ? previous : { width, height, measured: true }));
    // Set during the commit, so React draws again before the browser paints.
    update(element.clientWidth, element.clientHeight);
    observer.current = new ResizeObserver(([entry]) => {
      if (entry) update(Math.round(entry.contentRect.width), Math.round(entry.contentRect.height));
    });
    observer.current.observe(element);
  }, []);
  return [ref, size.width, size.height, size.measured];
}

export interface LiveMultiSourceProps {
  readonly api: LiveHostAPI;
}

/**
 * The main screen: the configured boats and their series, the local UDP and gateway WebSocket roads
 * with the choice of road per boat, the ports sent to the host, the window title, the five dashboard
 * pages, and the raw UDP log in place of the dashboard while it is on.
 */
export function LiveMultiSource({ api }: LiveMultiSourceProps) {
  // The whole screen's render, commit and effects, for benchmarks (nothing while not recording).
  const renderDone = renderStarted();
  useLayoutEffect(() => {
    if (renderDone) queueMicrotask(renderDone);
  });
  const [storedConfig, setConfig] = usePersistedStateJson<SelectedBoat[] | undefined>('SelectedBoats', undefined, {
    deserialize: (text) => readSelectedBoats(JSON.parse(text)),
  });
  const config = storedConfig ?? NO_BOATS;
  const configSettled = usePreconfiguredBoats(storedConfig, setConfig);
  const [updateIntervalMs, setUpdateIntervalMs] = usePersistedStateNumber<number>('LiveDataUpdateIntervalMs', DEFAULT_UPDATE_INTERVAL_MS, {
    deserialize: readRefreshIntervalMs,
  });
  const [defaultPreferredSource, setDefaultPreferredSource] = usePersistedState<DefaultPreferredSource>('DefaultPreferredSource', 'udp', {
    deserialize: readDefaultPreferredSource,
  });
  const boatList = useBoatList();
  const allBoats = boatList.boats;
  const [pageIndex, setPageIndex] = useState(0);
  // Tests live with the screen: the raw UDP log may replace the dashboard while one runs.
  const [testRanges, setTestRanges] = useState<readonly TestRange[]>([]);
  const [debugEnabled, setDebugEnabled] = useState(false);
  const [messageLog, setMessageLog] = useState<UDPMessageLog>(() => new Map());

  const boats = useMemo(() => config.map((boat) => boatInfoForKey(boat.boatKey, allBoats)), [config, allBoats]);
  const data = useTimeSeriesData(boats, {
    updateIntervalMs,
    rerenderIntervalMs: idleRedrawIntervalMs(updateIntervalMs),
    normalizeBearingsForContinuousDisplay: true,
    maximumHistoryMs: HISTORY_MS,
    measureRun: timeHolderRun,
  });

  const defaultRef = useRef(defaultPreferredSource);
  const appendRef = useRef(data.appendRecords);
  const debugRef = useRef(debugEnabled);
  useLayoutEffect(() => {
    defaultRef.current = defaultPreferredSource;
    appendRef.current = data.appendRecords;
    debugRef.current = debugEnabled;
  });
  const [router] = useState(
    () => new LiveSourceRouter({ appendRecords: (key, records) => appendRef.current(key, records), getDefaultPreferredSource: () => defaultRef.current }),
  );

  // Online: the enabled boats of the boat list (a boat not in it has no live-data address yet).
  const onlineBoats = useMemo(() => {
    const listed = new Map((allBoats ?? []).map((boat) => [boat.key, boat] as const));
    return config.filter((boat) => boat.onlineLiveDataEnabled).flatMap((boat): LiveBoat[] => {
      const found = listed.get(boat.boatKey);
      return found ? [found] : [];
    });
  }, [config, allBoats]);
  // The session recording: the page's inputs (gateway messages, online deliveries, the boat setup) go to the host.
  const recordingTap = useRecordingTap(api.recording);
  const tapRef = useRef(recordingTap);
  useLayoutEffect(() => {
    tapRef.current = recordingTap;
  });
  useEffect(() => {
    recordingTap?.record({ kind: 'config', t: Date.now(), boats: config, default_preferred_source: defaultPreferredSource });
  }, [recordingTap, config, defaultPreferredSource]);
  const handleOnlineRecords = useCallback(
    (boatKey: string, records: Parameters<LiveSourceRouter['handleOnlineRecords']>[1]) => {
      tapRef.current?.record({ kind: 'online', t: Date.now(), boat_key: boatKey, records });
      router.handleOnlineRecords(boatKey, records);
    },
    [router],
  );
  useBoatsLiveData(onlineBoats, handleOnlineRecords, sharedAuthentication);

  const [clockWarning, dismissClockWarning] = useLocalTimeOffsetWarning();

  const authState = useAuthenticationState(sharedAuthentication);
  const signedIn = authState.type === AuthenticationStateType.ValidSession || authState.type === AuthenticationStateType.Offline;
  const userEmail = authState.type === AuthenticationStateType.ValidSession ? authState.session.email : undefined;
  const dialogService = useDialogService();
  const handleSignIn = useCallback(() => {
    showLoginDialog(dialogService).catch((error: unknown) => console.error('sign-in prompt failed', error));
  }, [dialogService]);
  const { saveFile } = api;
  const handleExportCsv = useCallback(
    (csv: CsvExport) => {
      saveTextFile(saveFile, csvFileName(csv), buildCsv(csv)).catch((error: unknown) =>
        dialogService.alert({ title: 'Export failed', message: error instanceof Error ? error.message : String(error) }).catch(() => undefined),
      );
    },
    [saveFile, dialogService],
  );
  const handleSignOut = useCallback(() => {
    sharedAuthentication.signOut().catch((error: unknown) => console.error('sign-out failed', error));
  }, []);

  // Counters for benchmarks and support sessions, read from the web inspector or WebDriver.
  const seriesRef = useRef(data.timeSeriesByKey);
  useLayoutEffect(() => {
    seriesRef.current = data.timeSeriesByKey;
  });
  useEffect(() => {
    const target = window as unknown as { __veyraLiveStats?: () => LiveStats };
    target.__veyraLiveStats = () => ({
      udpMessages: router.udpMessageCount,
      appendedRecords: router.appendedRecordCount,
      storedRows: [...seriesRef.current.values()].reduce((sum, series) => sum + series.length, 0),
      storedBytes: [...seriesRef.current.values()].reduce((sum, series) => sum + (series instanceof TimeSeriesRows ? series.byteSize() : 0), 0),
    });
    return () => {
      delete target.__veyraLiveStats;
    };
  }, [router]);

  // Local UDP: the port map, sent to the host whenever its content changes. Sent in the commit,
  // before the screen's other effects (the service queries) and the dashboard's first draw run, so
  // that the host listens and the first datagrams are on their way meanwhile.
  const portMap = useMemo(() => buildPortMap(config), [config]);
  const portSignature = portMapSignature(portMap);
  const portMapRef = useRef(portMap);
  const { setUDPListenPorts } = api;
  useLayoutEffect(() => {
    portMapRef.current = portMap;
    router.setPortMap(portMap);
    setUDPListenPorts?.(listenPorts(portMap));
    // The signature stands for the map's content: an equal map sends nothing.
  }, [portSignature, router, setUDPListenPorts]);
  const handleReconnect = useCallback(() => setUDPListenPorts?.(listenPorts(portMapRef.current)), [setUDPListenPorts]);

  const handleUdpMessage = useCallback(
    (message: ParsedUDPMessage) => {
      router.handleUdpMessage(message);
      if (debugRef.current) setMessageLog((previous) => appendToUDPMessageLog(previous, message));
    },
    [router],
  );
  useUDPMessageReceived(handleUdpMessage, api.addUDPMessageReceivedListener);

  // Gateway WebSocket: one client per (URL, boat) pair, all renewed when the set changes.
  const gatewayPairs = config
    .filter((boat) => boat.websocketEnabled)
    .map((boat) => [boat.websocketUrl ?? '', boat.boatKey] as const);
  const gatewaySignature = JSON.stringify(gatewayPairs);
  useEffect(() => {
    const clients: VIRIzoVezaro[] = [];
    for (const [url, boatKey] of JSON.parse(gatewaySignature) as [string, string][]) {
      if (url.trim() === '') {
        console.warn(`No gateway WebSocket URL for ${boatKey}`);
        continue;
      }
      try {
        clients.push(
          new VIRIzoVezaro(url, {
            onDataReceived: (record) => router.handleWebsocketRecord(boatKey, record),
            onMessageText: (text, receivedAt) => tapRef.current?.record({ kind: 'gateway', t: receivedAt, boat_key: boatKey, text }),
          }),
        );
      } catch (error) {
        console.warn(`Cannot open the gateway WebSocket ${url} for ${boatKey}`, error);
      }
    }
    return () => clients.forEach((client) => client.close());
  }, [gatewaySignature, router]);

  const productName = getEnvironmentOrFail('productName');
  const title = windowTitle(boats, productName);
  useEffect(() => {
    document.title = title;
  }, [title]);

  const handleDebugEnabledChanged = useCallback((enabled: boolean) => {
    setDebugEnabled(enabled);
    setMessageLog(new Map());
  }, []);

  // The dashboard waits for the first measurement, so that a new page is laid out for the real width.
  const [contentRef, width, height, measured] = useMeasuredWidth();
  // The boats keep their identity across redraws: cells compare them to tell what changed.
  const entries: LiveBoatEntry[] = useMemo(
    () => boats.map((boat) => ({ boat, timeSeries: data.timeSeriesByKey.get(boat.key) })),
    [boats, data.timeSeriesByKey],
  );
  const availableMetrics = useMemo(() => {
    const names = new Set<string>();
    for (const series of data.timeSeriesByKey.values()) for (const column of series.columns) names.add(column);
    return [...names];
  }, [data.timeSeriesByKey]);

  const showError = useCallback(
    (title: string, message: string) => {
      dialogService.alert({ title, message }).catch(() => undefined);
    },
    [dialogService],
  );
  const recordingStatus = useRecordingStatus(api.recording);
  const { replay, startReplay, endReplay } = useReplayMode(api.recording, {
    setup: { boats: config, defaultPreferredSource },
    updateIntervalMs,
    maximumHistoryMs: HISTORY_MS,
    onError: showError,
  });
  // Rows of a boat's live or replayed series ([time, value or null]), read from the web inspector or WebDriver.
  const replayRef = useRef(replay);
  useLayoutEffect(() => {
    replayRef.current = replay;
  });
  useEffect(() => {
    const target = window as unknown as { __veyraSeriesRows?: (source: 'live' | 'replay', boatKey: string, column: string) => [number, number | null][] };
    target.__veyraSeriesRows = (source, boatKey, column) => {
      const series = source === 'replay' ? replayRef.current?.session.getSnapshot().seriesByKey.get(boatKey) : seriesRef.current.get(boatKey);
      return series ? [...series].map((cursor) => [cursor.getIndexValue(), cursor.getColumnValue(column) ?? null]) : [];
    };
    return () => {
      delete target.__veyraSeriesRows;
    };
  }, []);
  const recordingIndicator = api.recording && (
    <RecordingIndicator recording={api.recording} status={recordingStatus} onOpened={startReplay} onError={showError} />
  );

  const configBar = configSettled && (
    <LiveBoatSourceConfig
      config={config}
      onConfigChanged={setConfig}
      loading={boatList.loading}
      allBoats={allBoats}
      sourceStatus={router.sourceStatus}
      onReconnect={handleReconnect}
      debugEnabled={debugEnabled}
      onDebugEnabledChanged={handleDebugEnabledChanged}
      defaultPreferredSource={defaultPreferredSource}
      onDefaultPreferredSourceChanged={setDefaultPreferredSource}
      udpAvailable={setUDPListenPorts !== undefined}
      allowOfflineBoat={api.allowOfflineBoat === true}
      signedIn={signedIn}
      userEmail={userEmail}
      canSignIn={canSignIn}
      onSignIn={handleSignIn}
      onSignOut={handleSignOut}
      // Signed out, the service refuses the list for want of a token: that is not an outage.
      serviceError={signedIn ? boatList.error?.message : undefined}
      onRefreshBoatList={boatList.refresh}
      now={Date.now()}
    />
  );
  const navBarContent = (
    <>
      {recordingIndicator}
      {configBar}
    </>
  );

  return (
    <div className="live-multi-source" style={{ display: 'flex', flexDirection: 'column', height: '100vh', overflow: 'hidden' }}>
      {clockWarning !== undefined && (
        <Callout className="live-clock-warning" intent="danger" icon="warning-sign" style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span style={{ flex: 1 }}>{clockWarning}</span>
          <Button minimal icon="cross" aria-label="Close" onClick={dismissClockWarning} />
        </Callout>
      )}
      <div className="live-page-buttons" style={{ display: 'flex', height: 50, flex: '0 0 50px', gap: 4, padding: 6, boxSizing: 'border-box' }}>
        {Array.from({ length: PAGE_COUNT }, (_, index) => (
          <Button
            key={index}
            style={{ flex: 1 }}
            text={`Page ${index + 1}`}
            active={index === pageIndex}
            intent={index === pageIndex ? 'primary' : 'none'}
            onClick={() => setPageIndex(index)}
          />
        ))}
      </div>
      <div ref={contentRef} className="live-content" style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', overflow: debugEnabled ? 'hidden' : 'auto' }}>
        {debugEnabled ? (
          <>
            <UDPDebugView messageLog={messageLog} />
            <div style={{ padding: 10 }}>
              <Button text="Close" onClick={() => handleDebugEnabledChanged(false)} />
            </div>
          </>
        ) : measured && replay ? (
          <ReplayView
            key={replay.info.handle}
            replay={replay}
            allBoats={allBoats}
            onBackToLive={endReplay}
            width={width}
            height={height}
            pageIndex={pageIndex}
            updateIntervalMs={updateIntervalMs}
            onUpdateIntervalMsChanged={setUpdateIntervalMs}
            extraNavBarContent={navBarContent}
            onExportCsv={handleExportCsv}
          />
        ) : measured ? (
          <LiveDataGrid
            liveDataViewProps={{ boats: entries }}
            width={width}
            height={height}
            availableMetrics={availableMetrics}
            mapStyleVariant="bundledStyleUrl"
            pageIndex={pageIndex}
            extraNavBarContent={navBarContent}
            updateIntervalMs={updateIntervalMs}
            onUpdateIntervalMsChanged={setUpdateIntervalMs}
            testRanges={testRanges}
            onTestRangesChanged={setTestRanges}
            onExportCsv={handleExportCsv}
          />
        ) : null}
      </div>
    </div>
  );
}
