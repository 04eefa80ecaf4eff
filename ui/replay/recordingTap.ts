// The page's share of a recording: the inputs that enter in the page (gateway messages, online
// deliveries, the boat setup) handed to the host's recorder in batches.

import type { RecordedConfig, RecordedGateway, RecordedOnline } from './recordedInput';

export type PageInput = RecordedGateway | RecordedOnline | RecordedConfig;

/** A batch is handed over once it holds this many bytes of JSON, */
export const TAP_BATCH_BYTES = 256 * 1024;
/** or this long after its first input. */
export const TAP_FLUSH_MS = 500;
/** The recorder refuses larger inputs; they are counted as dropped here. */
export const TAP_MAX_INPUT_BYTES = 1024 * 1024;

export interface RecordingTapTimer {
  schedule(callback: () => void, delayMs: number): () => void;
}

const realTimer: RecordingTapTimer = {
  schedule: (callback, delayMs) => {
    const id = setTimeout(callback, delayMs);
    return () => clearTimeout(id);
  },
};

/**
 * Collects page inputs and hands them to `append` (the host's "recording_append", fire and forget)
 * in batches bounded by bytes and by time. Handing over never waits for the host, so the page is
 * never held up; what is queued is at most one batch.
 */
export class RecordingTap {
  private batch: PageInput[] = [];
  private batchBytes = 0;
  private cancelFlush: (() => void) | undefined;
  /** Inputs too large to record. */
  dropped = 0;

  constructor(
    private readonly append: (records: readonly PageInput[]) => void,
    private readonly timer: RecordingTapTimer = realTimer,
  ) {}

  record(input: PageInput): void {
    let bytes: number;
    try {
      bytes = JSON.stringify(input).length;
    } catch {
      this.dropped++;
      return;
    }
    if (bytes > TAP_MAX_INPUT_BYTES) {
      this.dropped++;
      return;
    }
    if (this.batchBytes + bytes > TAP_BATCH_BYTES) this.flush();
    this.batch.push(input);
    this.batchBytes += bytes;
    this.cancelFlush ??= this.timer.schedule(() => {
      this.cancelFlush = undefined;
      this.flush();
    }, TAP_FLUSH_MS);
  }

  /** Hands the queued inputs over now. */
  flush(): void {
    this.cancelFlush?.();
    this.cancelFlush = undefined;
    if (this.batch.length === 0) return;
    const batch = this.batch;
    this.batch = [];
    this.batchBytes = 0;
    try {
      this.append(batch);
    } catch (error) {
      // The recording is a side line: a host that cannot take the batch never stops the data.
      this.dropped += batch.length;
      console.warn('recording: a batch of page inputs was not handed over', error);
    }
  }
}
