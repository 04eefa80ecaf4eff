// The raw UDP log: per sender and destination port, the last datagrams with what the intake made of them.

import type { ParsedUDPMessage, UDPAddressInfo, UDPFormat } from './udpFormat';

/** Datagrams kept per log key. */
export const UDP_MESSAGE_LOG_LIMIT = 100;

export interface UDPLogMessage {
  /** The receive date. */
  readonly timestamp: Date;
  readonly records: Readonly<Record<string, unknown>>;
  readonly format: UDPFormat;
  readonly message: Uint8Array;
}

export interface UDPLogEntry {
  readonly rinfo: UDPAddressInfo;
  /** Oldest first. */
  readonly messages: readonly UDPLogMessage[];
}

/** Log key to entry; a new map on every change, so views see the change. */
export type UDPMessageLog = ReadonlyMap<string, UDPLogEntry>;

/** "address:port -> destinationPort" */
export function udpMessageLogKey(rinfo: UDPAddressInfo): string {
  return `${rinfo.sourceAddress}:${rinfo.sourcePort} -> ${rinfo.destinationPort}`;
}

/** The log with one more datagram under its key, keeping the last `limit` per key. */
export function appendToUDPMessageLog(log: UDPMessageLog, parsed: ParsedUDPMessage, limit = UDP_MESSAGE_LOG_LIMIT): UDPMessageLog {
  const key = udpMessageLogKey(parsed.rinfo);
  const previous = log.get(key)?.messages ?? [];
  const messages = [...previous.slice(Math.max(0, previous.length + 1 - limit)), {
    timestamp: parsed.receivedTimestamp,
    records: parsed.records,
    format: parsed.format,
    message: parsed.message,
  }];
  const next = new Map(log);
  next.set(key, { rinfo: parsed.rinfo, messages });
  return next;
}

/** Log keys in tab order: by destination port (numerically), then by sender address (as text); ties keep the map's order. */
export function orderedUDPLogKeys(log: UDPMessageLog): string[] {
  return [...log.entries()]
    .map(([key, entry], index) => ({ key, entry, index }))
    .sort(
      (a, b) =>
        a.entry.rinfo.destinationPort - b.entry.rinfo.destinationPort ||
        (a.entry.rinfo.sourceAddress < b.entry.rinfo.sourceAddress ? -1 : a.entry.rinfo.sourceAddress > b.entry.rinfo.sourceAddress ? 1 : 0) ||
        a.index - b.index,
    )
    .map(({ key }) => key);
}

/** A parsed value with six decimals; not-a-number as "NaN"; anything that is not a number as its JSON text. */
export function formatLoggedValue(value: unknown): string {
  if (typeof value === 'number') return Number.isNaN(value) ? 'NaN' : value.toFixed(6);
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** "name=value, ..." sorted by name. */
export function formatLoggedRecords(records: Readonly<Record<string, unknown>>): string {
  return Object.keys(records)
    .sort()
    .map((name) => `${name}=${formatLoggedValue(records[name])}`)
    .join(', ');
}
