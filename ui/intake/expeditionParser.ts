// Expedition's UDP broadcast: "#<n>,<id>,<value>,<id>,<value>,...*<checksum>", one message per datagram.

import createDebug from 'debug';
import { median } from '../data/statistics';
import { EXP_ID_TO_CSV_NAME, EXP_ID_TO_INTERNAL, EXP_ID_TO_VEYRA_NAME } from './expeditionChannels';
import { decodeTrimmed, textToNumber } from './text';
import { setRecord, UDPFormat, type MessageParser, type ParseResult, type Records } from './udpFormat';

const log = createDebug('iot-edge:expedition');

/** Unit factors of the older message form: nautical miles to metres, days to seconds. */
export const FACTORS: Readonly<Record<string, number>> = {
  DistanceToLine: 1852,
  BelowLine: 1852,
  TimeToGun: 86400,
  TimeToLine: 86400,
  TimeToBurn: 86400,
  TimeToLayline_Stbd: 86400,
  TimeToLayline_Port: 86400,
};

/** Unit factors of version 3, whose times count units of 100 ns. */
export const FACTORS_V3: Readonly<Record<string, number>> = {
  DistanceToLine: 1852,
  BelowLine: 1852,
  TimeToGun: 0.0000001,
  TimeToLine: 0.0000001,
  TimeToBurn: 0.0000001,
  TimeToLayline_Stbd: 0.0000001,
  TimeToLayline_Port: 0.0000001,
  TimeToLineReaching: 0.0000001,
};

/** Milliseconds from 1601-01-01 (the origin of Windows file times) to the Unix epoch. */
export const WINDOWS_FILETIME_TO_UNIX_MS = 11644473600000;

/** Raw time channels above this value count units of 100 ns (version 3). */
const V3_THRESHOLD = 1e12;
/** Clock offsets at least this far off are not trusted. */
const MAX_OFFSET_MS = 30_000;
/** How many accepted clock offsets are kept for the median. */
const OFFSET_HISTORY = 10;
const DAY_MS = 86_400_000;
/** Largest time value a Date can hold. */
const MAX_DATE_MS = 8.64e15;

/** Every named id with the name of the first table that has it (built last table first, so earlier tables overwrite). */
const COLUMN_NAMES: ReadonlyMap<string, string> = new Map(
  [EXP_ID_TO_INTERNAL, EXP_ID_TO_CSV_NAME, EXP_ID_TO_VEYRA_NAME].flatMap((table) => Object.entries(table)),
);
const FACTOR_MAP: ReadonlyMap<string, number> = new Map(Object.entries(FACTORS));
const FACTOR_MAP_V3: ReadonlyMap<string, number> = new Map(Object.entries(FACTORS_V3));

/** The column name of a channel id: the first table that knows it, else the id text itself. */
export function expeditionColumnName(id: string): string {
  return COLUMN_NAMES.get(id) ?? id;
}

/**
 * The finite values of a message by column name, in message order, unscaled; a later pair of the
 * same name replaces the earlier value. Empty, non-numeric and infinite values are skipped.
 */
function readValues(text: string): Records {
  const fields = text.slice(0, -3).split(',');
  const records: Records = {};
  // fields[0] is the "#" field; then (id, value) pairs, and a trailing id without a value is ignored.
  for (let i = 1; i + 1 < fields.length; i += 2) {
    const valueText = fields[i + 1]!;
    if (valueText === '') continue;
    const value = textToNumber(valueText);
    if (Number.isFinite(value)) setRecord(records, expeditionColumnName(fields[i]!), value);
  }
  return records;
}

/**
 * Parser of one Expedition sender. It remembers whether the sender uses version-3 time units and
 * the last clock offsets between Expedition's GPS time and the receive times, whose median places
 * the sender's data in time.
 */
export class ExpeditionParser implements MessageParser {
  private isV3 = false;
  private expeditionOffsets: number[] | undefined;

  /** True for a trimmed text that starts with "#" and has "*" as its third character from the end. */
  static isExpeditionFormat(bytes: Uint8Array): boolean {
    try {
      const text = decodeTrimmed(bytes);
      return text.length >= 3 && text[0] === '#' && text[text.length - 3] === '*';
    } catch {
      return false;
    }
  }

  getFormat(): UDPFormat {
    return UDPFormat.Expedition;
  }

  parseMessage(bytes: Uint8Array, receivedTimestamp: Date): ParseResult {
    const records = readValues(decodeTrimmed(bytes));
    const utc = Object.hasOwn(records, 'Utc') ? records.Utc : undefined;
    const gpsTime = Object.hasOwn(records, 'GPS time') ? records['GPS time'] : undefined;

    if (!this.isV3 && ((utc !== undefined && utc > V3_THRESHOLD) || (gpsTime !== undefined && gpsTime > V3_THRESHOLD))) {
      this.isV3 = true;
      log('Detected Expedition v3 format (100ns time units), switching factors');
    }
    for (const [name, factor] of this.isV3 ? FACTOR_MAP_V3 : FACTOR_MAP) {
      if (!Object.hasOwn(records, name)) continue;
      // A huge value can overflow when scaled: it is dropped like any other infinite value.
      const scaled = records[name]! * factor;
      if (Number.isFinite(scaled)) records[name] = scaled;
      else delete records[name];
    }

    if (gpsTime !== undefined && gpsTime > 0) this.noteClockOffset(gpsTime, receivedTimestamp);

    const offsets = this.expeditionOffsets;
    const sourceTimestamp =
      offsets !== undefined && offsets.length > 0 ? new Date(receivedTimestamp.getTime() + median(offsets)) : undefined;
    return { records, sourceTimestamp };
  }

  private noteClockOffset(gpsTime: number, receivedTimestamp: Date): void {
    const received = receivedTimestamp.getTime();
    // Version 3 counts 100 ns units since 1601; the older form is a day count whose fraction is
    // the UTC time of day, placed on the receive date's UTC day.
    // Both are rounded to whole milliseconds, which is what a date holds.
    const gpsMs = Math.round(
      gpsTime > V3_THRESHOLD
        ? gpsTime / 10000 - WINDOWS_FILETIME_TO_UNIX_MS
        : Math.floor(received / DAY_MS) * DAY_MS + (gpsTime - Math.floor(gpsTime)) * DAY_MS,
    );
    if (!(Math.abs(gpsMs) <= MAX_DATE_MS) || Number.isNaN(received)) {
      log(`Ignoring Expedition 'GPS time' ${gpsTime}: not a representable date`);
      return;
    }
    const gpsDate = new Date(gpsMs);
    const offset = gpsDate.getTime() - received;
    const accepted = Math.abs(offset) < MAX_OFFSET_MS;
    if (accepted) {
      const offsets = (this.expeditionOffsets ??= []);
      offsets.push(offset);
      if (offsets.length > OFFSET_HISTORY) offsets.shift();
    }
    if (!log.enabled) return;
    const gps = gpsDate.toISOString();
    const recorder = receivedTimestamp.toISOString();
    if (accepted) {
      log(`Using Expedition 'GPS time' ${gps} instead of recorder ${recorder} (${offset} msec off)`);
    } else {
      log(`Discarding Expedition 'GPS time' ${gps}, recorder ${recorder} (${offset} msec offset)`);
    }
  }
}
