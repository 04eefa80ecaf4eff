// The live data path run on recorded inputs: the same datagram intake and parsers, the same source
// router and a series holder of its own, all on the replayed clock.

import { readUdpPayload } from '../bridge/udpListeners';
import type { TimeSeries, TimestampRecords } from '../data/timeSeries';
import { TimeSeriesHolder } from '../data/timeSeriesHolder';
import { UDPIntake } from '../intake/udpIntake';
import { readGatewayMessage } from '../intake/virIzoVezaro';
import { LiveSourceRouter } from '../main/liveSourceRouter';
import { buildPortMap, type DefaultPreferredSource, type SelectedBoat, type SourceStatus } from '../main/sourceStatus';
import type { RecordedInput } from './recordedInput';

/** How the boats were set up: which ports feed which boat, which road is preferred by default. */
export interface ReplaySetup {
  readonly boats: readonly SelectedBoat[];
  readonly defaultPreferredSource: DefaultPreferredSource;
}

export interface ReplayPipelineOptions {
  readonly setup: ReplaySetup;
  /** The live screen's update interval: records are batched as the live holder batches them, in replayed time. */
  readonly updateIntervalMs: number;
  /** History kept per boat, as live (one hour). */
  readonly maximumHistoryMs: number;
}

/** The pipeline's state between two batches, from which a replay resumes without feeding from the start. */
export interface ReplayCheckpoint {
  /** The replayed time. */
  readonly time: number;
  readonly setup: ReplaySetup;
  readonly seriesByKey: ReadonlyMap<string, TimeSeries>;
  readonly sourceStatus: ReadonlyMap<string, SourceStatus>;
  /** Frozen: a pipeline resuming from the checkpoint works on a copy. */
  readonly intake: UDPIntake;
  readonly lastRunAt: number | undefined;
  readonly boatKeys: readonly string[];
}

/**
 * Feeds recorded inputs, in time order, through the live path: datagrams through the intake (one
 * parser per sender) to the router, gateway messages read as the gateway client reads them, online
 * deliveries straight to the router; the router decides per boat what is stored. The router and
 * the holder run on the replayed clock, and records reach the holder as the live holder's throttle
 * lets them through: at once after a quiet interval, otherwise when the interval ends. So the rows
 * stored equal those stored live from the same inputs.
 */
export class ReplayPipeline {
  private clock = -Infinity;
  private setup: ReplaySetup;
  private readonly options: ReplayPipelineOptions;
  readonly holder: TimeSeriesHolder;
  private readonly router: LiveSourceRouter;
  private intake: UDPIntake;
  private pending = new Map<string, TimestampRecords[]>();
  private lastRunAt: number | undefined;
  private runAt: number | undefined;
  /** Every boat that appears: the setup's boats, then boats of gateway and online inputs. */
  private readonly boatKeys = new Set<string>();

  constructor(options: ReplayPipelineOptions, checkpoint?: ReplayCheckpoint) {
    this.options = options;
    this.setup = checkpoint?.setup ?? options.setup;
    this.holder = new TimeSeriesHolder(
      { updateIntervalMs: 0, normalizeBearingsForContinuousDisplay: true, maximumHistoryMs: options.maximumHistoryMs },
      () => this.clock,
    );
    this.router = new LiveSourceRouter({
      appendRecords: (key, records) => this.append(key, records),
      getDefaultPreferredSource: () => this.setup.defaultPreferredSource,
      now: () => this.clock,
    });
    this.router.setPortMap(buildPortMap(this.setup.boats));
    for (const boat of this.setup.boats) this.boatKeys.add(boat.boatKey);
    const handle = this.router.handleUdpMessage.bind(this.router);
    if (checkpoint) {
      this.clock = checkpoint.time;
      this.lastRunAt = checkpoint.lastRunAt;
      this.intake = checkpoint.intake.copy(handle);
      this.router.restoreSourceStatus(checkpoint.sourceStatus);
      for (const key of checkpoint.boatKeys) this.boatKeys.add(key);
      this.holder.appendTimeSeries(checkpoint.seriesByKey);
    } else {
      this.intake = new UDPIntake(handle);
    }
  }

  /** The replayed time: the time of the last input fed, or a later time the clock was advanced to. */
  get time(): number {
    return this.clock;
  }

  get boats(): readonly string[] {
    return [...this.boatKeys];
  }

  /** Whether no records wait for a batch, so that a checkpoint now is complete. */
  get settled(): boolean {
    return this.pending.size === 0 && this.runAt === undefined;
  }

  /** Feeds one input at its time; an input older than the clock is handled at the clock's time. */
  feed(input: RecordedInput): void {
    this.advanceClock(input.t);
    switch (input.kind) {
      case 'udp': {
        const datagram = readUdpPayload(input);
        if (datagram) this.intake.listener(datagram.bytes, datagram.rinfo, new Date(input.t));
        break;
      }
      case 'gateway': {
        const record = readGatewayMessage(input.text, new Date(input.t));
        this.boatKeys.add(input.boat_key);
        if (record) this.router.handleWebsocketRecord(input.boat_key, record);
        break;
      }
      case 'online':
        this.boatKeys.add(input.boat_key);
        this.router.handleOnlineRecords(input.boat_key, input.records);
        break;
      case 'config':
        this.setup = { boats: input.boats, defaultPreferredSource: input.default_preferred_source };
        this.router.setPortMap(buildPortMap(input.boats));
        for (const boat of input.boats) this.boatKeys.add(boat.boatKey);
        break;
    }
  }

  /** Moves the clock forward to `time`, storing a batch whose interval ends on the way. */
  advanceClock(time: number): void {
    if (this.runAt !== undefined && this.runAt <= time) {
      this.clock = Math.max(this.clock, this.runAt);
      this.run();
    }
    this.clock = Math.max(this.clock, time);
  }

  /** The state to resume from; only while settled (no records waiting). */
  checkpoint(): ReplayCheckpoint {
    if (!this.settled) throw new Error('A replay checkpoint needs a settled pipeline');
    return {
      time: this.clock,
      setup: this.setup,
      seriesByKey: this.holder.getSnapshot().seriesByKey,
      sourceStatus: new Map(this.router.sourceStatus),
      intake: this.intake.copy(() => undefined),
      lastRunAt: this.lastRunAt,
      boatKeys: [...this.boatKeys],
    };
  }

  private append(key: string, records: readonly TimestampRecords[]): void {
    if (records.length === 0) return;
    let list = this.pending.get(key);
    if (!list) this.pending.set(key, (list = []));
    list.push(...records);
    if (this.runAt !== undefined) return;
    const interval = this.options.updateIntervalMs;
    const sinceLastRun = this.lastRunAt === undefined ? Infinity : this.clock - this.lastRunAt;
    if (!(interval > 0) || sinceLastRun >= interval || sinceLastRun < 0) this.run();
    else this.runAt = (this.lastRunAt as number) + interval;
  }

  private run(): void {
    this.runAt = undefined;
    this.lastRunAt = this.clock;
    const pending = this.pending;
    this.pending = new Map();
    for (const [key, records] of pending) this.holder.appendRecords(key, records);
  }
}
