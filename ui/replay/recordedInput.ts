// The inputs a recording holds, as the host hands them back, and how the page reads them: a
// recording is outside data, so every field is checked and anything malformed is skipped.

import type { OnlineRecord } from '../main/liveSourceRouter';
import { readSelectedBoats, type DefaultPreferredSource, type SelectedBoat } from '../main/sourceStatus';
import { setRecord } from '../intake/udpFormat';

/** A datagram as the host received it (the payload of "received" with its receive time). */
export interface RecordedUdp {
  readonly kind: 'udp';
  /** Receive time, epoch milliseconds. */
  readonly t: number;
  readonly src_address: string;
  readonly src_port: number;
  readonly dst_port: number;
  readonly bytes_base64: string;
}

/** A gateway WebSocket message, as its raw text, for the boat whose client received it. */
export interface RecordedGateway {
  readonly kind: 'gateway';
  readonly t: number;
  readonly boat_key: string;
  readonly text: string;
}

/** One delivery of the online roads for a boat. */
export interface RecordedOnline {
  readonly kind: 'online';
  readonly t: number;
  readonly boat_key: string;
  readonly records: readonly OnlineRecord[];
}

/** The page's boat setup, at the start of a session and after every change. */
export interface RecordedConfig {
  readonly kind: 'config';
  readonly t: number;
  readonly boats: readonly SelectedBoat[];
  readonly default_preferred_source: DefaultPreferredSource;
}

export type RecordedInput = RecordedUdp | RecordedGateway | RecordedOnline | RecordedConfig;

type Fields = Readonly<Record<string, unknown>>;

function isPort(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 65535;
}

function isTime(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** The numeric values of a records object, under names kept as own properties (a name such as "__proto__" included). */
function numericRecords(value: unknown): Record<string, number> | undefined {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const records: Record<string, number> = {};
  for (const [name, number] of Object.entries(value)) if (typeof number === 'number') setRecord(records, name, number);
  return records;
}

function readOnlineRecord(value: unknown): OnlineRecord | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { sourceTimestamp, gatewayTimestamp, receivedTimestamp } = value as Fields;
  const records = numericRecords((value as Fields).records);
  // The times stay as sent: the router reads them as it reads the service's.
  return records && { sourceTimestamp, gatewayTimestamp, receivedTimestamp, records };
}

/** A recorded input, or undefined when the value is not one (wrong kind, missing or malformed fields). */
export function readRecordedInput(value: unknown): RecordedInput | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const fields = value as Fields;
  const { kind, t } = fields;
  if (!isTime(t)) return undefined;
  switch (kind) {
    case 'udp': {
      const { src_address, src_port, dst_port, bytes_base64 } = fields;
      if (typeof src_address !== 'string' || !isPort(src_port) || !isPort(dst_port) || typeof bytes_base64 !== 'string') return undefined;
      return { kind, t, src_address, src_port, dst_port, bytes_base64 };
    }
    case 'gateway': {
      const { boat_key, text } = fields;
      if (typeof boat_key !== 'string' || boat_key === '' || typeof text !== 'string') return undefined;
      return { kind, t, boat_key, text };
    }
    case 'online': {
      const { boat_key, records } = fields;
      if (typeof boat_key !== 'string' || boat_key === '' || !Array.isArray(records)) return undefined;
      const read = records.map(readOnlineRecord);
      if (read.some((record) => record === undefined)) return undefined;
      return { kind, t, boat_key, records: read as OnlineRecord[] };
    }
    case 'config': {
      const boats = readSelectedBoats(fields.boats);
      const preferred = fields.default_preferred_source;
      if (!boats || (preferred !== 'udp' && preferred !== 'online')) return undefined;
      return { kind, t, boats, default_preferred_source: preferred };
    }
    default:
      return undefined;
  }
}
