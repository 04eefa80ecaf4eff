// The host's recordings as the page sees them: the shapes of the recording commands and events, and
// the page's operations over them.

import type { HostBridge } from './chooseDesktopAPI';

/** The recorder's state: reply of "recording_get_status", payload of "recording:status". */
export interface RecordingStatus {
  readonly enabled: boolean;
  readonly recording: boolean;
  readonly id?: string;
  readonly bytes: number;
  readonly durationMs: number;
  readonly startedAt?: number;
  /** Inputs that could not be recorded (queue full, oversized). */
  readonly dropped: number;
  /** Why recording stopped, for the user ("The disk is full; recording stopped."). */
  readonly error?: string;
}

export interface RecordingSettings {
  readonly enabled: boolean;
  readonly budgetBytes: number;
}

/** One entry of "recording_list", newest first. */
export interface RecentRecording {
  readonly id: string;
  readonly name: string;
  readonly startedAt: number;
  readonly bytes: number;
  /** The recording of this app session, still growing. */
  readonly current: boolean;
}

/** An opened recording: reply of "recording_open" and "recording_choose", payload of "recording:opened". */
export interface RecordingInfo {
  readonly handle: number;
  readonly id?: string;
  readonly name: string;
  readonly startedAt: number;
  readonly firstAt: number | null;
  readonly lastAt: number | null;
  readonly records: number;
  readonly bytes: number;
  /** Where and why reading stops in a damaged recording. */
  readonly damage?: string;
}

/** Where to read from: a record number, or the first record at or after a time. */
export interface RecordingReadFrom {
  readonly index?: number;
  readonly time?: number;
  readonly maxBytes?: number;
}

/** Reply of "recording_read": records from `index` on; `next` is null at the end (or at the damage). */
export interface RecordingChunk {
  readonly index: number;
  readonly records: readonly unknown[];
  readonly next: number | null;
  /** Set when reading found the recording damaged here; `next` is then null. */
  readonly damage?: string;
}

/** Payload of "recording:openFailed". */
export interface RecordingOpenFailure {
  readonly name: string;
  readonly error: string;
}

/** Reply of "export_save_file": the path written, or cancelled. */
export type SaveFileResult = { readonly saved: true; readonly path: string } | { readonly saved: false };

/** The recording operations of the host bridge. Rejections carry the host's error text. */
export interface DesktopRecordingAPI {
  /** Hands page inputs (gateway messages, online deliveries, the boat setup) to the recorder; never fails. */
  append(records: readonly unknown[]): void;
  getStatus(): Promise<RecordingStatus>;
  getSettings(): Promise<RecordingSettings>;
  setSettings(settings: Partial<RecordingSettings>): Promise<RecordingSettings>;
  list(): Promise<readonly RecentRecording[]>;
  open(id: string): Promise<RecordingInfo>;
  /** The native file chooser; null when the user cancelled. */
  choose(): Promise<RecordingInfo | null>;
  read(handle: number, from: RecordingReadFrom): Promise<RecordingChunk>;
  close(handle: number): Promise<void>;
  /** Each listening returns its stop function. */
  onStatus(listener: (status: RecordingStatus) => void): () => void;
  /** A recording opened from the menu (File → "Open Recording…"). */
  onOpened(listener: (info: RecordingInfo) => void): () => void;
  onOpenFailed(listener: (failure: RecordingOpenFailure) => void): () => void;
}

/** Listens for a host event until the returned function is called, also when that comes before the listening is in place. */
function listenUntilStopped<T>(host: HostBridge, event: string, listener: (payload: T) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | undefined;
  host
    .listen(event, (payload) => {
      if (!stopped) listener(payload as T);
    })
    .then((stop) => {
      if (stopped) stop();
      else unlisten = stop;
    })
    .catch((error: unknown) => console.error(`cannot listen for ${event}`, error));
  return () => {
    stopped = true;
    unlisten?.();
  };
}

export function createHostRecordingAPI(host: HostBridge): DesktopRecordingAPI {
  return {
    append: (records) => host.emit('recording_append', { records }),
    getStatus: () => host.invoke('recording_get_status') as Promise<RecordingStatus>,
    getSettings: () => host.invoke('recording_get_settings') as Promise<RecordingSettings>,
    setSettings: (settings) => host.invoke('recording_set_settings', settings) as Promise<RecordingSettings>,
    list: async () => ((await host.invoke('recording_list')) as { recordings: RecentRecording[] }).recordings,
    open: (id) => host.invoke('recording_open', { id }) as Promise<RecordingInfo>,
    choose: () => host.invoke('recording_choose') as Promise<RecordingInfo | null>,
    read: (handle, from) => host.invoke('recording_read', { handle, ...from }) as Promise<RecordingChunk>,
    close: async (handle) => {
      await host.invoke('recording_close', { handle });
    },
    onStatus: (listener) => listenUntilStopped(host, 'recording:status', listener),
    onOpened: (listener) => listenUntilStopped(host, 'recording:opened', listener),
    onOpenFailed: (listener) => listenUntilStopped(host, 'recording:openFailed', listener),
  };
}

/** Saves a text file through the host's save dialog. */
export function createHostSaveFile(host: HostBridge): (suggestedName: string, text: string) => Promise<SaveFileResult> {
  return (suggestedName, text) => host.invoke('export_save_file', { suggested_name: suggestedName, text }) as Promise<SaveFileResult>;
}
