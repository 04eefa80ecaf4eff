// Playback of a recording: reads its inputs in chunks, feeds them through a replay pipeline on the
// replayed clock, plays at 1× to 60×, pauses and seeks (from a checkpoint or from the start).

import type { RecordingChunk, RecordingReadFrom } from '../bridge/recording';
import type { TimeSeries } from '../data/timeSeries';
import { readRecordedInput, type RecordedInput } from './recordedInput';
import { ReplayPipeline, type ReplayCheckpoint, type ReplaySetup } from './replayPipeline';

/** Where the inputs come from: the host's "recording_read", or a list in memory. */
export interface RecordSource {
  read(from: RecordingReadFrom): Promise<RecordingChunk>;
}

/** The wall clock and the one timer of a session; benchmarks and tests may bring their own. */
export interface ReplayTimer {
  now(): number;
  /** Calls `callback` once after `delayMs`; returns the cancel function. */
  schedule(callback: () => void, delayMs: number): () => void;
}

export const MIN_SPEED = 1;
export const MAX_SPEED = 60;
/** Inputs are written in the order they reached the host, page inputs in batches: they are sorted within this window. */
export const REORDER_MS = 2_000;
/** Replayed time between checkpoints. */
export const CHECKPOINT_INTERVAL_MS = 300_000;
/** Wall time of playback read ahead. */
const READ_AHEAD_WALL_MS = 5_000;
const FRAME_MS = 40;

export interface ReplaySessionOptions {
  readonly source: RecordSource;
  /** Time of the first and the last input; null for an empty recording. */
  readonly firstAt: number | null;
  readonly lastAt: number | null;
  /** Where and why the recording is damaged: the replay stops there and says so. */
  readonly damage?: string;
  /** The boats as set up now: used until the recording's own setup is read. */
  readonly setup: ReplaySetup;
  readonly updateIntervalMs: number;
  readonly maximumHistoryMs: number;
  readonly timer?: ReplayTimer;
  /** Wall milliseconds between notifications while playing; the screen redraws with each. */
  readonly notifyIntervalMs?: number;
  readonly checkpointIntervalMs?: number;
}

export interface ReplayState {
  /** The replayed time, epoch milliseconds. */
  readonly time: number;
  readonly start: number;
  readonly end: number;
  readonly playing: boolean;
  /** 1 to 60. */
  readonly speed: number;
  /** Reading or feeding towards a sought time. */
  readonly busy: boolean;
  /** The replay reached the end of the recording. */
  readonly ended: boolean;
  /** Set once the replay reached the damage of a damaged recording. */
  readonly stoppedAt?: string;
  /** A read that failed; the replay is paused. */
  readonly error?: string;
}

export interface ReplaySnapshot {
  readonly state: ReplayState;
  readonly seriesByKey: ReadonlyMap<string, TimeSeries>;
  /** The boats of the recording, in order of appearance. */
  readonly boatKeys: readonly string[];
}

/** Where a replay can resume: the pipeline's checkpoint and the reading position with the inputs read but not yet fed. */
interface ResumePoint {
  readonly checkpoint: ReplayCheckpoint;
  readonly readIndex: number | null;
  readonly queue: readonly RecordedInput[];
  readonly lastReadTime: number;
}

const realTimer: ReplayTimer = {
  now: () => performance.now(),
  schedule: (callback, delayMs) => {
    const id = setTimeout(callback, delayMs);
    return () => clearTimeout(id);
  },
};

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Stable merge of sorted `more` into sorted `queue`, by time. */
function mergeByTime(queue: RecordedInput[], more: RecordedInput[]): RecordedInput[] {
  more.sort((a, b) => a.t - b.t);
  if (queue.length === 0) return more;
  if (more.length === 0 || (queue.at(-1) as RecordedInput).t <= (more[0] as RecordedInput).t) return queue.concat(more);
  return queue.concat(more).sort((a, b) => a.t - b.t);
}

/**
 * One opened recording being replayed. State lives here, outside any view: a view subscribes and
 * reads snapshots. Reads go one at a time; a seek cancels whatever reading or feeding was under way
 * for an earlier position.
 */
export class ReplaySession {
  private readonly options: ReplaySessionOptions;
  private readonly timer: ReplayTimer;
  private pipeline: ReplayPipeline;
  /** Inputs read but not fed, in time order. */
  private queue: RecordedInput[] = [];
  private readIndex: number | null = 0;
  private lastReadTime = -Infinity;
  private reading: Promise<void> | undefined;
  private readonly resumePoints: ResumePoint[] = [];
  /** Grows with every seek and with disposal: asynchronous work of an older generation stops. */
  private generation = 0;
  private state: ReplayState;
  private snapshot: ReplaySnapshot;
  private readonly listeners = new Set<() => void>();
  private cancelFrame: (() => void) | undefined;
  private lastFrameAt = 0;
  /** Where the recording is damaged: as opened, or as found while reading. */
  private damage: string | undefined;
  private lastNotifiedAt = -Infinity;
  private disposed = false;

  constructor(options: ReplaySessionOptions) {
    this.options = options;
    this.timer = options.timer ?? realTimer;
    this.damage = options.damage;
    this.pipeline = this.newPipeline();
    const start = options.firstAt ?? options.lastAt ?? 0;
    const end = Math.max(start, options.lastAt ?? start);
    this.state = { time: start, start, end, playing: false, speed: MIN_SPEED, busy: false, ended: false };
    this.snapshot = this.makeSnapshot();
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): ReplaySnapshot => this.snapshot;

  /** Starts at the first input: feeds up to it. */
  open(): Promise<void> {
    return this.seek(this.state.start);
  }

  play(): void {
    if (this.disposed || this.state.playing) return;
    if (this.state.ended) {
      // Playing again at the end starts over.
      void this.seek(this.state.start).then(() => this.play());
      return;
    }
    this.update({ playing: true, error: undefined });
    this.lastFrameAt = this.timer.now();
    this.scheduleFrame();
  }

  pause(): void {
    this.cancelFrame?.();
    this.cancelFrame = undefined;
    if (this.state.playing) this.update({ playing: false });
  }

  setSpeed(speed: number): void {
    const clamped = Math.min(MAX_SPEED, Math.max(MIN_SPEED, Number.isFinite(speed) ? speed : MIN_SPEED));
    if (clamped !== this.state.speed) this.update({ speed: clamped });
  }

  /**
   * Moves the replay to `time` (held within the recording): resumes from the latest checkpoint at
   * or before it (or from the start) unless going on from the current position is nearer.
   */
  async seek(time: number): Promise<void> {
    if (this.disposed) return;
    const target = Math.min(this.state.end, Math.max(this.state.start, time));
    const generation = ++this.generation;
    const resume = this.resumePoints.findLast((point) => point.checkpoint.time <= target);
    const current = this.pipeline.time;
    if (target < current || (resume && resume.checkpoint.time > current)) this.resumeFrom(resume);
    this.update({ busy: true, time: target });
    try {
      await this.feedUntil(target, generation);
      if (generation !== this.generation) return;
      this.update({ busy: false, ...this.endState(target) });
    } catch (error) {
      if (generation !== this.generation) return;
      this.pause();
      this.update({ busy: false, error: message(error) });
    }
  }

  /** Stops playback and all reading; the session is done. */
  dispose(): void {
    this.disposed = true;
    this.generation++;
    this.pause();
    this.listeners.clear();
  }

  private newPipeline(checkpoint?: ReplayCheckpoint): ReplayPipeline {
    const { setup, updateIntervalMs, maximumHistoryMs } = this.options;
    return new ReplayPipeline({ setup, updateIntervalMs, maximumHistoryMs }, checkpoint);
  }

  private resumeFrom(point: ResumePoint | undefined): void {
    this.pipeline = this.newPipeline(point?.checkpoint);
    this.queue = point ? [...point.queue] : [];
    this.readIndex = point ? point.readIndex : 0;
    this.lastReadTime = point ? point.lastReadTime : -Infinity;
    this.reading = undefined;
  }

  /** Whether every input up to `time` has been read (later reads only bring inputs more than the reorder window later). */
  private readThrough(time: number): boolean {
    return this.readIndex === null || this.lastReadTime >= time + REORDER_MS;
  }

  /** Feeds every input up to `time`, reading as needed. */
  private async feedUntil(time: number, generation: number): Promise<void> {
    for (;;) {
      this.feedReady(time);
      if (this.readThrough(time)) break;
      await this.readMore(generation);
      if (generation !== this.generation) return;
    }
    this.pipeline.advanceClock(time);
  }

  /** Feeds the queued inputs up to `time` that no later read can precede. */
  private feedReady(time: number): number {
    const limit = this.readIndex === null ? time : Math.min(time, this.lastReadTime - REORDER_MS);
    let fed = 0;
    const interval = this.options.checkpointIntervalMs ?? CHECKPOINT_INTERVAL_MS;
    while (fed < this.queue.length && (this.queue[fed] as RecordedInput).t <= limit) {
      const input = this.queue[fed] as RecordedInput;
      this.pipeline.advanceClock(input.t);
      const last = this.resumePoints.at(-1)?.checkpoint.time ?? this.state.start;
      if (this.pipeline.settled && this.pipeline.time >= last + interval) {
        this.resumePoints.push({ checkpoint: this.pipeline.checkpoint(), readIndex: this.readIndex, queue: this.queue.slice(fed), lastReadTime: this.lastReadTime });
      }
      this.pipeline.feed(input);
      fed++;
    }
    if (fed > 0) this.queue = this.queue.slice(fed);
    return limit;
  }

  /** One read at a time: the next chunk after what was read, merged into the queue in time order. */
  private readMore(generation: number): Promise<void> {
    if (this.reading) return this.reading;
    const index = this.readIndex;
    if (index === null) return Promise.resolve();
    const reading = this.options.source
      .read({ index })
      .then((chunk) => {
        if (generation !== this.generation || this.readIndex !== index) return;
        const inputs: RecordedInput[] = [];
        for (const value of chunk.records) {
          const input = readRecordedInput(value);
          if (input) inputs.push(input);
        }
        for (const input of inputs) this.lastReadTime = Math.max(this.lastReadTime, input.t);
        this.queue = mergeByTime(this.queue, inputs);
        // A chunk without records that names no later index ends the reading, as does `next` null.
        this.readIndex = chunk.next !== null && chunk.next > index ? chunk.next : null;
        if (typeof chunk.damage === 'string') this.damage = chunk.damage;
        // Once everything is read, the end is the last input read (a damage found while reading comes earlier than the recording said).
        if (this.readIndex === null && Number.isFinite(this.lastReadTime)) this.state = { ...this.state, end: Math.max(this.state.start, this.lastReadTime) };
      })
      .finally(() => {
        if (this.reading === reading) this.reading = undefined;
      });
    this.reading = reading;
    return reading;
  }

  private endState(time: number): Pick<ReplayState, 'ended' | 'stoppedAt'> {
    const ended = time >= this.state.end && this.readIndex === null && this.queue.length === 0;
    return { ended, stoppedAt: ended ? this.damage : undefined };
  }

  private scheduleFrame(): void {
    this.cancelFrame = this.timer.schedule(() => this.frame(), FRAME_MS);
  }

  /** One step of playback: the replayed time moves on by the wall time passed times the speed, as far as inputs have been read. */
  private frame(): void {
    this.cancelFrame = undefined;
    if (!this.state.playing || this.disposed) return;
    const now = this.timer.now();
    const elapsed = now - this.lastFrameAt;
    this.lastFrameAt = now;
    if (this.state.busy) {
      this.scheduleFrame();
      return;
    }
    const { speed, end } = this.state;
    const wanted = Math.min(end, this.state.time + elapsed * speed);
    const generation = this.generation;
    const reached = Math.min(wanted, this.feedReady(wanted));
    if (reached > this.state.time) this.pipeline.advanceClock(reached);
    const time = Math.max(this.state.time, reached);
    if (this.readIndex !== null && this.lastReadTime < time + speed * READ_AHEAD_WALL_MS + REORDER_MS) {
      this.readMore(generation).catch((error: unknown) => {
        if (generation !== this.generation) return;
        this.pause();
        this.update({ error: message(error) });
      });
    }
    const ending = this.endState(time);
    if (ending.ended) {
      this.cancelFrame = undefined;
      this.update({ time, playing: false, ...ending });
      return;
    }
    const notifyEvery = this.options.notifyIntervalMs ?? this.options.updateIntervalMs;
    if (now - this.lastNotifiedAt >= notifyEvery) this.update({ time });
    else this.state = { ...this.state, time };
    this.scheduleFrame();
  }

  private makeSnapshot(): ReplaySnapshot {
    return { state: this.state, seriesByKey: this.pipeline.holder.getSnapshot().seriesByKey, boatKeys: this.pipeline.boats };
  }

  private update(change: Partial<ReplayState>): void {
    this.state = { ...this.state, ...change };
    this.snapshot = this.makeSnapshot();
    this.lastNotifiedAt = this.timer.now();
    for (const listener of [...this.listeners]) listener();
  }
}

/** A source over inputs in memory, in chunks of `chunkSize`: for pages without a host, tests and benchmarks. */
export function memoryRecordSource(records: readonly unknown[], chunkSize = 2000): RecordSource {
  return {
    read: ({ index = 0, time }) => {
      let from = index;
      if (time !== undefined) {
        from = records.findIndex((record) => (readRecordedInput(record)?.t ?? -Infinity) >= time);
        if (from < 0) from = records.length;
      }
      const to = Math.min(records.length, from + chunkSize);
      return Promise.resolve({ index: from, records: records.slice(from, to), next: to < records.length ? to : null });
    },
  };
}
