// Routes the records of the three roads into the boats' series and keeps the road status per boat.

import createDebug from 'debug';
import type { TimestampRecords } from '../data/timeSeries';
import { parseISODate, tryParseTime } from '../data/time';
import type { GatewayRecord } from '../intake/virIzoVezaro';
import type { ParsedUDPMessage } from '../intake/udpFormat';
import {
  addLatencySample,
  LatencyHistory,
  latenciesOf,
  updateSourceStatusWithSamples,
  withLatencies,
  type DefaultPreferredSource,
  type LatencySample,
  type Road,
  type SourceStatus,
} from './sourceStatus';

const log = createDebug('live2');

/** One record of the online road, its times as the service sends them (read with `parseISODate`). */
export interface OnlineRecord {
  readonly sourceTimestamp?: unknown;
  readonly gatewayTimestamp?: unknown;
  readonly receivedTimestamp: unknown;
  readonly records: Readonly<Record<string, number>>;
}

export interface LiveSourceRouterOptions {
  /** Queues records for a boat's series. */
  readonly appendRecords: (boatKey: string, records: readonly TimestampRecords[]) => void;
  readonly getDefaultPreferredSource: () => DefaultPreferredSource;
  readonly now?: () => number;
}

/** A date's time when it is a valid date, else absent. */
function timeOf(date: Date | undefined): number | undefined {
  const time = date?.getTime();
  return time !== undefined && Number.isFinite(time) ? time : undefined;
}

/**
 * Holds the status of every boat's roads (beside the screen's state: updating it redraws nothing)
 * and the UDP port map, and decides per record whether it goes into the boat's series.
 * Runs on the page's script thread; one record at a time.
 */
export class LiveSourceRouter {
  private readonly statusByKey = new Map<string, SourceStatus>();
  /**
   * The latency lists of the roads that bring one record at a time (UDP, gateway WebSocket),
   * appended in place: between reads a boat's status holds only their newest samples, which is
   * all the preference needs, instead of a copy of the whole list per record.
   */
  private readonly histories = new Map<string, Map<Road, LatencyHistory>>();
  /** Boats whose status holds only the newest samples of a list in `histories`. */
  private readonly unread = new Set<string>();
  /** What `sourceStatus` last returned; dropped at every change. */
  private snapshot: ReadonlyMap<string, SourceStatus> | undefined;
  private portMap: ReadonlyMap<number, readonly string[]> = new Map();
  private readonly options: LiveSourceRouterOptions;
  /** Datagrams handled and records appended so far: diagnostics for benchmarks and support. */
  udpMessageCount = 0;
  appendedRecordCount = 0;

  constructor(options: LiveSourceRouterOptions) {
    this.options = options;
  }

  setPortMap(portMap: ReadonlyMap<number, readonly string[]>): void {
    this.portMap = portMap;
  }

  /**
   * Every boat's status with its whole latency lists, as a snapshot that later records leave
   * unchanged (a new map after every change).
   */
  get sourceStatus(): ReadonlyMap<string, SourceStatus> {
    if (this.snapshot) return this.snapshot;
    for (const boatKey of this.unread) {
      let status = this.statusByKey.get(boatKey) ?? {};
      for (const [road, history] of this.histories.get(boatKey) ?? []) status = withLatencies(status, road, history.list());
      this.statusByKey.set(boatKey, status);
    }
    this.unread.clear();
    this.snapshot = new Map(this.statusByKey);
    return this.snapshot;
  }

  /** Replaces every boat's status (statuses are immutable values, so a copied map is a snapshot). */
  restoreSourceStatus(status: ReadonlyMap<string, SourceStatus>): void {
    this.histories.clear();
    this.unread.clear();
    this.snapshot = undefined;
    this.statusByKey.clear();
    for (const [key, value] of status) this.statusByKey.set(key, value);
  }

  private now(): number {
    return (this.options.now ?? Date.now)();
  }

  private update(boatKey: string, road: Road, sample: LatencySample): void {
    const status = this.statusByKey.get(boatKey);
    let roads = this.histories.get(boatKey);
    if (!roads) this.histories.set(boatKey, (roads = new Map()));
    let history = roads.get(road);
    if (!history) roads.set(road, (history = new LatencyHistory(latenciesOf(status, road))));
    this.statusByKey.set(boatKey, addLatencySample(status, road, history, sample, this.options.getDefaultPreferredSource(), this.now(), false));
    this.unread.add(boatKey);
    this.snapshot = undefined;
  }

  /** A parsed datagram: one record for every boat on its destination port whose preferred road is not online. */
  handleUdpMessage(message: ParsedUDPMessage): void {
    this.udpMessageCount += 1;
    const boatKeys = this.portMap.get(message.rinfo.destinationPort);
    if (!boatKeys) return;
    const sourceTimestamp = timeOf(message.sourceTimestamp);
    const receivedTimestamp = message.receivedTimestamp.getTime();
    for (const boatKey of boatKeys) {
      if (this.statusByKey.get(boatKey)?.preferredSource !== 'online') {
        this.options.appendRecords(boatKey, [{ sourceTimestamp, receivedTimestamp, records: message.records }]);
        this.appendedRecordCount += 1;
      }
      this.update(boatKey, 'udp', { sourceTimestamp, receivedTimestamp });
    }
  }

  /** A gateway WebSocket message, dated by its receive time: stored whatever the preferred road. */
  handleWebsocketRecord(boatKey: string, record: GatewayRecord): void {
    const sourceTimestamp = timeOf(record.sourceTimestamp);
    const receivedTimestamp = timeOf(record.receivedTimestamp) ?? this.now();
    this.options.appendRecords(boatKey, [{ sourceTimestamp, receivedTimestamp, records: record.records }]);
    this.appendedRecordCount += 1;
    this.update(boatKey, 'websocket', { sourceTimestamp, receivedTimestamp });
  }

  /**
   * A delivery of the online road: stored unless UDP is preferred, then each record updates the
   * online status. A record time that `parseISODate` refuses ends the status update there.
   */
  handleOnlineRecords(boatKey: string, records: readonly OnlineRecord[]): void {
    if (this.statusByKey.get(boatKey)?.preferredSource !== 'udp') {
      this.options.appendRecords(
        boatKey,
        records.map((r) => ({
          sourceTimestamp: tryParseTime(r.sourceTimestamp),
          gatewayTimestamp: tryParseTime(r.gatewayTimestamp),
          receivedTimestamp: tryParseTime(r.receivedTimestamp) ?? this.now(),
          records: r.records,
        })),
      );
    }
    const samples: LatencySample[] = [];
    try {
      for (const r of records) {
        samples.push({
          sourceTimestamp: r.sourceTimestamp === undefined || r.sourceTimestamp === null ? undefined : parseISODate(r.sourceTimestamp).getTime(),
          gatewayTimestamp: r.gatewayTimestamp === undefined || r.gatewayTimestamp === null ? undefined : parseISODate(r.gatewayTimestamp).getTime(),
          receivedTimestamp: parseISODate(r.receivedTimestamp).getTime(),
        });
      }
    } catch (error) {
      log('online status update stopped: %s', error instanceof Error ? error.message : String(error));
    }
    // One status update for the whole delivery: a resent history brings thousands of samples.
    if (samples.length > 0) {
      const next = updateSourceStatusWithSamples(this.statusByKey.get(boatKey), 'online', samples, this.options.getDefaultPreferredSource(), this.now());
      this.statusByKey.set(boatKey, next);
      this.snapshot = undefined;
    }
  }
}
