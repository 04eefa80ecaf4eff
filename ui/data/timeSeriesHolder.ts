import { ANGLE_RELATIVE_METRICS, BEARING_METRICS, METRICS } from './metrics';
import { appendTimestampRecords, concat, recordsNotHeld, type TimeSeries, type TimestampRecords } from './timeSeries';
import { continuousValueAdjuster, lastValuesBefore, normalizeTimeSeriesBearingAngles } from './unwrap';

export interface TimeSeriesHolderOptions {
  /** How often appended records are processed; 0 processes every append at once. Default 100. */
  readonly updateIntervalMs?: number;
  /** When above 0, listeners are notified at this interval, counted from the last processing. */
  readonly rerenderIntervalMs?: number;
  /** Drop the series of keys that are no longer among the entities. */
  readonly removeSeriesAfterUnsubscribe?: boolean;
  /** Make bearing columns continuous after every change. */
  readonly normalizeBearingsForContinuousDisplay?: boolean;
  /** Drop rows older than this many milliseconds before the wall clock (or before the newest row when that is older). */
  readonly maximumHistoryMs?: number;
  /** Performs each run the throttle schedules by calling `run`, so that its caller can time the holder's work. */
  readonly measureRun?: (run: () => void) => void;
}

/** What the holder publishes: the series per entity key and a revision that grows with every change or forced redraw. */
export interface TimeSeriesState {
  readonly seriesByKey: ReadonlyMap<string, TimeSeries>;
  readonly revision: number;
}

export const DEFAULT_UPDATE_INTERVAL_MS = 100;

/**
 * Columns per series beyond the metric catalogue. The largest legitimate set is an Expedition
 * sender's named channels (about 300) plus sail-shape and transducer names (a few hundred at
 * most); twice that leaves room while bounding what a broken sender inventing names can add to
 * every row lookup and to the metric pickers.
 */
export const MAX_OTHER_COLUMNS = 1024;

const KNOWN_COLUMNS: ReadonlySet<string> = new Set([...METRICS, ...BEARING_METRICS, ...ANGLE_RELATIVE_METRICS]);

type Timer = ReturnType<typeof setTimeout>;

/**
 * Keeps one series per entity key. Appended records are batched per key and merged at most once
 * per update interval (old series first, so values already held win on equal times); then old
 * rows are trimmed and bearings made continuous. Listeners are told about every change.
 */
export class TimeSeriesHolder {
  private options: TimeSeriesHolderOptions;
  private state: TimeSeriesState = { seriesByKey: new Map(), revision: 0 };
  private pending = new Map<string, TimestampRecords[]>();
  private readonly listeners = new Set<() => void>();
  private lastRunAt: number | undefined;
  private runTimer: Timer | undefined;
  private redrawTimer: ReturnType<typeof setInterval> | undefined;
  private entityKeys: ReadonlySet<string> | undefined;
  /** Keys whose series reached the column limit (warned once each). */
  private readonly columnLimitReached = new Set<string>();

  /** `now` is the wall clock (milliseconds since the epoch); benchmarks may run on a simulated one. */
  constructor(
    options: TimeSeriesHolderOptions = {},
    private readonly now: () => number = Date.now,
  ) {
    this.options = options;
  }

  setOptions(options: TimeSeriesHolderOptions): void {
    this.options = options;
  }

  readonly getSnapshot = (): TimeSeriesState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /**
   * Queues records for a key; an empty list is ignored. Records the key's series already holds
   * are dropped here, a delivery at a time, so that history resent after a reconnect costs each
   * message a little instead of one long run (a held row stays held: merges only add cells).
   * Records without any time of their own are kept: their row time is taken when they are merged.
   */
  readonly appendRecords = (entityKey: string, records: readonly TimestampRecords[]): void => {
    const series = this.state.seriesByKey.get(entityKey);
    const fresh = series ? recordsNotHeld(series, records, () => Number.NaN) : records;
    if (fresh.length === 0) return;
    let list = this.pending.get(entityKey);
    if (!list) this.pending.set(entityKey, (list = []));
    for (const record of fresh) list.push(record);
    this.requestRun();
  };

  /** Merges whole series at once, unthrottled. */
  readonly appendTimeSeries = (seriesByKey: ReadonlyMap<string, TimeSeries | undefined> | Readonly<Record<string, TimeSeries | undefined>>): void => {
    const entries = seriesByKey instanceof Map ? [...seriesByKey] : Object.entries(seriesByKey);
    const next = new Map(this.state.seriesByKey);
    let changed = false;
    for (const [key, series] of entries) {
      if (!series || series.length === 0) continue;
      next.set(key, this.merge(next.get(key), series, this.now()));
      changed = true;
    }
    if (changed) this.publish(next);
  };

  /** The entity keys in view; with `removeSeriesAfterUnsubscribe` the series of other keys are dropped. */
  setEntityKeys(keys: Iterable<string>): void {
    const next = new Set(keys);
    const previous = this.entityKeys;
    this.entityKeys = next;
    if (!this.options.removeSeriesAfterUnsubscribe) return;
    if (previous && previous.size === next.size && [...next].every((key) => previous.has(key))) return;
    const kept = new Map([...this.state.seriesByKey].filter(([key]) => next.has(key)));
    // Queued records of a dropped key would bring back part of its series.
    for (const key of this.pending.keys()) if (!next.has(key)) this.pending.delete(key);
    if (kept.size !== this.state.seriesByKey.size) this.publish(kept);
  }

  private requestRun(): void {
    const interval = this.options.updateIntervalMs ?? DEFAULT_UPDATE_INTERVAL_MS;
    if (!(interval > 0)) {
      this.processPending();
      return;
    }
    if (this.runTimer !== undefined) return;
    const sinceLastRun = this.lastRunAt === undefined ? Infinity : this.now() - this.lastRunAt;
    if (sinceLastRun >= interval || sinceLastRun < 0) {
      this.processPending();
      return;
    }
    this.runTimer = setTimeout(() => {
      this.runTimer = undefined;
      const measureRun = this.options.measureRun;
      if (measureRun) measureRun(() => this.processPending());
      else this.processPending();
    }, interval - sinceLastRun);
  }

  /** Runs the pending batches now (the throttle calls this; tests and benchmarks may too). */
  processPending(now: number = this.now()): void {
    this.lastRunAt = now;
    const pending = this.pending;
    this.pending = new Map();
    let next: Map<string, TimeSeries> | undefined;
    for (const [key, records] of pending) {
      const series = this.appendBatch(key, this.state.seriesByKey.get(key), records, now);
      if (!series) continue;
      next ??= new Map(this.state.seriesByKey);
      next.set(key, series);
    }
    if (next) this.publish(next);
    this.restartRedrawTimer();
  }

  /** The key's new series after a batch of records, or undefined when no record has keys. */
  private appendBatch(key: string, old: TimeSeries | undefined, batchRecords: readonly TimestampRecords[], now: number): TimeSeries | undefined {
    const normalize = this.options.normalizeBearingsForContinuousDisplay ?? false;
    const clock = () => now;
    // Records the series already holds (resent history) would only rebuild it unchanged.
    const records = old ? recordsNotHeld(old, batchRecords, clock) : batchRecords;
    if (old && records.length === 0) {
      const trimmed = this.trim(old, now);
      return trimmed === old ? undefined : trimmed;
    }
    // Usually the batch continues the series: its rows go straight to the end, bearings made
    // continuous from the series' last values as they are written.
    const adjuster = normalize
      ? continuousValueAdjuster(BEARING_METRICS, 360, (column) => (old ? lastValuesBefore(old, [column], old.length).get(column) : undefined))
      : undefined;
    const appended = appendTimestampRecords(old, records, { now: clock, adjuster, admitColumn: this.columnAdmission(key, old) });
    if (appended.series) return this.trim(appended.series, now);
    if (!appended.overlaps) return undefined;
    // The batch reaches back into the series: merge, then continue the bearings from the first batch row.
    return this.merge(old, appended.batch as TimeSeries, now);
  }

  /** Admits a new column while the series has fewer than `MAX_OTHER_COLUMNS` outside the catalogue; catalogue metrics always. */
  private columnAdmission(key: string, old: TimeSeries | undefined): (column: string) => boolean {
    let others: number | undefined;
    return (column) => {
      if (KNOWN_COLUMNS.has(column) || old?.hasColumn(column)) return true;
      others ??= old ? old.columns.filter((name) => !KNOWN_COLUMNS.has(name)).length : 0;
      if (others < MAX_OTHER_COLUMNS) {
        others++;
        return true;
      }
      if (!this.columnLimitReached.has(key)) {
        this.columnLimitReached.add(key);
        console.warn(`${key}: more than ${MAX_OTHER_COLUMNS} column names outside the metric catalogue; further new names are dropped`);
      }
      return false;
    };
  }

  private trim(series: TimeSeries, now: number): TimeSeries {
    const maximumHistoryMs = this.options.maximumHistoryMs;
    if (maximumHistoryMs === undefined || !(maximumHistoryMs > 0)) return series;
    // A boat whose clock is behind has no row newer than now − limit: its newest row is the reference.
    const newest = series.lastIndexValue as number;
    const reference = newest < now - maximumHistoryMs ? newest : now;
    const first = series.findFirstIndexGreaterThanEqual(reference - maximumHistoryMs);
    return first > 0 && first < series.length ? series.slice(first) : series;
  }

  private merge(old: TimeSeries | undefined, batch: TimeSeries, now: number): TimeSeries {
    const normalize = this.options.normalizeBearingsForContinuousDisplay ?? false;
    let series: TimeSeries;
    if (!old || old.length === 0) {
      series = normalize ? normalizeTimeSeriesBearingAngles(batch) : batch;
    } else if (normalize && (batch.firstIndexValue as number) > (old.lastIndexValue as number)) {
      // The batch continues the series: make it continuous first, seeded with the series' last bearings.
      const columns = batch.columns.filter((column) => BEARING_METRICS.has(column));
      const seeds = lastValuesBefore(old, columns, old.length);
      series = concat([old, normalizeTimeSeriesBearingAngles(batch, 0, seeds)]);
    } else {
      series = concat([old, batch]);
      if (normalize) {
        // Rows before the first batch row are the old, already continuous rows.
        const from = series.findFirstIndexGreaterThanEqual(batch.firstIndexValue as number);
        const seeds = lastValuesBefore(series, [...BEARING_METRICS], from);
        series = normalizeTimeSeriesBearingAngles(series, from, seeds);
      }
    }
    return this.trim(series, now);
  }

  private publish(seriesByKey: ReadonlyMap<string, TimeSeries>): void {
    this.state = { seriesByKey, revision: this.state.revision + 1 };
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  private restartRedrawTimer(): void {
    if (this.redrawTimer !== undefined) clearInterval(this.redrawTimer);
    this.redrawTimer = undefined;
    const interval = this.options.rerenderIntervalMs;
    if (interval !== undefined && interval > 0) {
      this.redrawTimer = setInterval(() => {
        this.state = { ...this.state, revision: this.state.revision + 1 };
        this.notify();
      }, interval);
    }
  }

  /** Stops the timers and drops pending records; the holder stays usable. */
  dispose(): void {
    if (this.runTimer !== undefined) clearTimeout(this.runTimer);
    if (this.redrawTimer !== undefined) clearInterval(this.redrawTimer);
    this.runTimer = undefined;
    this.redrawTimer = undefined;
    this.pending = new Map();
  }
}
