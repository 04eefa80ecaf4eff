import { Button, Menu, MenuDivider, MenuItem, Popover, Switch } from '@blueprintjs/core';
import { useCallback, useState } from 'react';
import type { DesktopRecordingAPI, RecentRecording, RecordingInfo, RecordingStatus } from '../bridge/recording';
import { formatDurationHms } from '../data/time';

/** Bytes as "812 kB", "12.3 MB", "1.2 GB". */
export function formatBytes(bytes: number): string {
  if (!(bytes >= 0)) return '0 B';
  if (bytes < 1000) return `${bytes} B`;
  const units = ['kB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value >= 100 ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}

/** What the indicator says: recording with size and duration, off, or why it stopped. */
export function recordingLabel(status: RecordingStatus | undefined): string {
  if (!status) return 'Recording…';
  if (status.error !== undefined) return 'Recording stopped';
  if (!status.enabled) return 'Recording off';
  if (!status.recording) return 'Not recording';
  return `REC ${formatBytes(status.bytes)} · ${formatDurationHms(Math.floor(status.durationMs / 1000))}`;
}

function recentLabel(recording: RecentRecording): string {
  const started = new Date(recording.startedAt).toISOString().slice(0, 16).replace('T', ' ');
  return `${started} UTC · ${formatBytes(recording.bytes)}${recording.current ? ' (this session)' : ''}`;
}

export interface RecordingIndicatorProps {
  readonly recording: DesktopRecordingAPI;
  readonly status: RecordingStatus | undefined;
  /** A recording was opened: replay it. */
  readonly onOpened: (info: RecordingInfo) => void;
  /** Opening or a setting failed: the host's message. */
  readonly onError: (title: string, message: string) => void;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The recording indicator of the source bar: size and duration of the session's recording (or
 * that it is off, or why it stopped), and a menu with "Open Recording…", the recent recordings
 * and the switch that turns recording on and off.
 */
export function RecordingIndicator({ recording, status, onOpened, onError }: RecordingIndicatorProps) {
  const [recent, setRecent] = useState<readonly RecentRecording[]>();
  const handleOpening = useCallback(() => {
    setRecent(undefined);
    recording
      .list()
      .then(setRecent)
      .catch(() => setRecent([]));
  }, [recording]);
  const open = (opening: Promise<RecordingInfo | null>) =>
    opening.then((info) => info && onOpened(info)).catch((error: unknown) => onError('Cannot open the recording', errorText(error)));
  const handleSwitch = () =>
    recording.setSettings({ enabled: !(status?.enabled ?? true) }).catch((error: unknown) => onError('Cannot change the recording setting', errorText(error)));
  const failed = status?.error !== undefined;
  return (
    <Popover
      placement="bottom-end"
      onOpening={handleOpening}
      content={
        <Menu className="live-recording-menu">
          {failed && <MenuItem disabled icon="warning-sign" text={status?.error} />}
          {status !== undefined && status.dropped > 0 && <MenuItem disabled text={`${status.dropped} inputs could not be recorded`} />}
          <MenuItem icon="folder-open" text="Open Recording…" onClick={() => void open(recording.choose())} />
          <MenuDivider title="Recent recordings" />
          {recent === undefined && <MenuItem disabled text="Loading…" />}
          {recent?.length === 0 && <MenuItem disabled text="No recordings" />}
          {recent?.map((entry) => (
            <MenuItem key={entry.id} icon="history" text={recentLabel(entry)} title={entry.name} onClick={() => void open(recording.open(entry.id))} />
          ))}
          <MenuDivider />
          <li className="live-recording-switch">
            <Switch checked={status?.enabled ?? true} label="Record sessions" onChange={() => void handleSwitch()} />
          </li>
        </Menu>
      }
    >
      <Button
        className="live-recording-indicator"
        minimal
        icon={failed ? 'warning-sign' : status?.recording ? 'record' : 'disable'}
        intent={failed ? 'warning' : status?.recording ? 'danger' : 'none'}
        text={recordingLabel(status)}
        title={failed ? status?.error : undefined}
      />
    </Popover>
  );
}
