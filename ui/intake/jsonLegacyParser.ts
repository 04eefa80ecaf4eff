// The legacy JSON message: {"records": {<column>: <number>, ...}, "timestamp": <ms or ISO text>, "boatKey", "thingName"}.

import { tryParseTime } from '../data/time';
import { decodeText } from './text';
import { setRecord, UDPFormat, type MessageParser, type ParseResult, type Records } from './udpFormat';

export interface JsonLegacyParseResult extends ParseResult {
  readonly boatKey?: string;
  readonly thingName?: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The parsed message when it is an object with a `records` field that is present and not null. */
function readLegacyMessage(bytes: Uint8Array): Record<string, unknown> | undefined {
  const text = decodeText(bytes);
  // Only an object can qualify; refusing other texts up front spares a parse that would throw.
  if (!/^[ \t\n\r]*\{/.test(text)) return undefined;
  const value: unknown = JSON.parse(text);
  return isObject(value) && Object.hasOwn(value, 'records') && value.records !== null && value.records !== undefined
    ? value
    : undefined;
}

/** The finite numeric values of `records`; other values are dropped, as the store holds numbers only. */
function readRecords(value: unknown): Records {
  const records: Records = {};
  if (!isObject(value)) return records;
  for (const [name, cell] of Object.entries(value)) {
    if (typeof cell === 'number' && Number.isFinite(cell)) setRecord(records, name, cell);
  }
  return records;
}

function optionalString(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/** Parser of the legacy JSON message; it keeps no state. */
export class JsonLegacyParser implements MessageParser {
  /** True for a JSON object whose `records` field is present and not null. */
  static isJsonLegacyFormat(bytes: Uint8Array): boolean {
    try {
      return readLegacyMessage(bytes) !== undefined;
    } catch {
      return false;
    }
  }

  getFormat(): UDPFormat {
    return UDPFormat.JsonLegacy;
  }

  parseMessage(bytes: Uint8Array, _receivedTimestamp: Date): JsonLegacyParseResult {
    const message = readLegacyMessage(bytes);
    if (message === undefined) throw new Error('Invalid legacy JSON message (no records)');
    // A time `tryParseTime` refuses is absent, so the row falls back to its receive time.
    const sourceTime = tryParseTime(message.timestamp);
    return {
      records: readRecords(message.records),
      sourceTimestamp: sourceTime === undefined ? undefined : new Date(sourceTime),
      boatKey: optionalString(message.boatKey),
      thingName: optionalString(message.thingName),
    };
  }
}
