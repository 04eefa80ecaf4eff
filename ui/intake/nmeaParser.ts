// NMEA 0183 sentences, one or several per datagram, plus a few non-standard sentences of sailing systems.

import createDebug from 'debug';
import { decodeText, textToNumber } from './text';
import { lookup, setRecord, UDPFormat, type MessageParser, type ParseResult, type Records } from './udpFormat';

/** One sentence: "$<talker><sentence>,<field>,<field>,...*<checksum>". */
export interface NMEAMessage {
  /** Talker and sentence identifier, the text before the first comma ("GPRMC"). */
  readonly name: string;
  readonly talker: string;
  readonly sentence: string;
  /** The fields after the name. */
  readonly fields: readonly string[];
  /** Kept as sent, never verified. */
  readonly checksum: string;
}

/** Column values of one sentence; absent values are dropped before merging. */
type Values = Record<string, number | undefined>;
type SentenceReader = (f: readonly string[]) => Values;

/** Renaming of header/value column names to metric names; other names are kept. */
export const FARO_FIELD_NAME_MAPPING: Readonly<Record<string, string>> = {
  Pitch1: 'Trim',
  Roll1: 'Heel',
  Yaw1: 'Yaw',
  Gps1Lat: 'Lat',
  Gps1Lon: 'Lon',
  BS: 'BoatSpeed',
  Hdg: 'Heading',
  AWA: 'AWA',
  AWS: 'AWS',
  TWA: 'TWA',
  TWS: 'TWS',
  TWD: 'TWD',
  COG: 'COG',
  SOG: 'SOG',
  PerfVMG: 'VMG',
  percVMG: 'VMGPercOfTarget',
  percBS: 'BoatSpeedPercOfTarget',
  DeflectorPerc: 'Deflector',
  Lwy: 'Leeway',
  BsTgt: 'TargetBoatSpeed',
  TWAtgt: 'TargetTWA',
  RudTgt: 'TargetRudder',
  FsyTgt: 'TargetForestay',
  HeelTgt: 'TargetHeel',
  RakeTgt: 'TargetRake',
  RakeDeg: 'Rake',
  FsyPressPounds: 'ForestayPounds',
};

/** Suffixes of the sail-shape columns, filled from fields 5 to 14 in this order. */
const SAIL_SHAPE_COLUMNS = [
  '_EntryAngle',
  '_ExitAngle',
  '_Camber',
  '_Draft',
  '_NorthFront',
  '_NorthBack',
  '_Twist',
  '_Bend',
  '_Sag',
  '_Tack',
] as const;

const log = createDebug('udp');

const KNOTS_PER_METRE_PER_SECOND = 1.94384;
const KNOTS_PER_KM_PER_HOUR = 0.539957;

// ---- Lines and sentences -------------------------------------------------------------------

/**
 * The sentence lines of a datagram: trailing NULs removed, split at CR LF, a lone CR or a lone LF
 * (senders use all three), each line trimmed, empty lines dropped.
 */
export function nmeaLines(bytes: Uint8Array): string[] {
  const decoded = decodeText(bytes);
  // A loop rather than /\0+$/, which backtracks quadratically over NULs that are not at the end.
  let end = decoded.length;
  while (end > 0 && decoded.charCodeAt(end - 1) === 0) end--;
  const lines: string[] = [];
  for (const raw of decoded.slice(0, end).split(/\r\n?|\n/)) {
    const line = raw.trim();
    if (line !== '') lines.push(line);
  }
  return lines;
}

/** Splits one line into a sentence; throws when the "$" or the "*" before the checksum is missing. */
export function parseNMEAMessage(line: string): NMEAMessage {
  if (!line.startsWith('$')) throw new Error('Invalid NMEA0183 message (missing $ prefix)');
  const body = line.slice(1);
  if (body.length < 3 || body[body.length - 3] !== '*') throw new Error('Invalid NMEA0183 message (missing checksum)');
  const [name = '', ...fields] = body.slice(0, -3).split(',');
  return { name, talker: name.slice(0, 2), sentence: name.slice(2, 5), fields, checksum: body.slice(-2) };
}

// ---- Value readers (absent instead of failing) -----------------------------------------------

/** A finite number, or absent for a missing, blank or non-numeric text. */
export function parseNMEANumber(text: string | undefined): number | undefined {
  if (text === undefined || text.trim() === '') return undefined;
  const value = textToNumber(text);
  return Number.isFinite(value) ? value : undefined;
}

/** "ddmm.mmm" with its cardinal to decimal degrees, south and west negative. */
export function parseNMEADegreesMinutes(text: string | undefined, cardinal: string | undefined): number | undefined {
  const raw = parseNMEANumber(text);
  if (raw === undefined) return undefined;
  const degrees = Math.floor(raw / 100);
  const value = degrees + (raw - 100 * degrees) / 60;
  return cardinal === 'W' || cardinal === 'S' ? -value : value;
}

/** Decimal degrees with a cardinal, west and south negative. */
export function parseNMEADegrees(text: string | undefined, cardinal: string | undefined): number | undefined {
  const value = parseNMEANumber(text);
  if (value === undefined) return undefined;
  return cardinal === 'W' || cardinal === 'S' ? -value : value;
}

/** A speed in knots from its unit letter: N knots, M metres per second, K kilometres per hour. */
export function nmeaSpeedToKnots(text: string | undefined, unit: string | undefined): number | undefined {
  const value = parseNMEANumber(text);
  if (value === undefined) return undefined;
  switch (unit) {
    case 'N':
      return value;
    case 'M':
      return KNOTS_PER_METRE_PER_SECOND * value;
    case 'K':
      return KNOTS_PER_KM_PER_HOUR * value;
    default:
      return undefined;
  }
}

/** A number kept even when it is not one: empty gives 0, missing or garbage gives NaN (an infinity too). */
function numberOrNaN(text: string | undefined): number {
  if (text === undefined) return Number.NaN;
  const value = textToNumber(text);
  return Number.isFinite(value) ? value : Number.NaN;
}

// ---- Standard sentences, by sentence identifier (fields counted from 0 after the name) -------

/** $--RMC,<0 time>,<1 status A valid|V void>,<2 lat ddmm.mm>,<3 N|S>,<4 lon dddmm.mm>,<5 E|W>,<6 SOG kn>,<7 COG °T>,<8 date>,... */
function rmc(f: readonly string[]): Values {
  // A void fix carries the receiver's last or a made-up position: none of it is data.
  if (f[1] === 'V') return {};
  return {
    Lat: parseNMEADegreesMinutes(f[2], f[3]),
    Lon: parseNMEADegreesMinutes(f[4], f[5]),
    SOG: parseNMEANumber(f[6]),
    COG: parseNMEANumber(f[7]),
  };
}

/** $--GGA,<0 time>,<1 lat ddmm.mm>,<2 N|S>,<3 lon dddmm.mm>,<4 E|W>,<5 quality>,<6 satellites>,... */
function gga(f: readonly string[]): Values {
  return { Lat: parseNMEADegreesMinutes(f[1], f[2]), Lon: parseNMEADegreesMinutes(f[3], f[4]) };
}

/** $--HDG,<0 heading °M>,<1 deviation>,<2 E|W>,<3 variation>,<4 E|W> */
function hdg(f: readonly string[]): Values {
  return { Heading_Mag: parseNMEANumber(f[0]), MagneticVariation: parseNMEADegrees(f[3], f[4]) };
}

/** $--HDT,<0 heading °T>,T */
function hdt(f: readonly string[]): Values {
  return { Heading: parseNMEANumber(f[0]) };
}

/** $--HDM,<0 heading °M>,M */
function hdm(f: readonly string[]): Values {
  return { Heading_Mag: parseNMEANumber(f[0]) };
}

/** $--VDR,<0 set °T>,T,<2 set °M>,M,<4 drift>,<5 unit N|M|K> */
function vdr(f: readonly string[]): Values {
  return { CurrentDirection: parseNMEANumber(f[0]), CurrentSpeed: nmeaSpeedToKnots(f[4], f[5]) };
}

/** $--VHW,<0 heading °T>,T,<2 heading °M>,M,<4 speed>,<5 N>,<6 speed>,<7 K> */
function vhw(f: readonly string[]): Values {
  return {
    Heading: parseNMEANumber(f[0]),
    Heading_Mag: parseNMEANumber(f[2]),
    BoatSpeed: nmeaSpeedToKnots(f[4], f[5]) ?? nmeaSpeedToKnots(f[6], f[7]),
  };
}

/** $--MWV,<0 angle>,<1 reference T|R>,<2 speed>,<3 unit N|M|K>,<4 status A valid|V invalid> */
function mwv(f: readonly string[]): Values {
  if (f[4] === 'V') return {};
  switch (f[1]) {
    case 'T':
      return { TWA: parseNMEANumber(f[0]), TWS: nmeaSpeedToKnots(f[2], f[3]) };
    case 'R':
      return { AWA: parseNMEANumber(f[0]), AWS: nmeaSpeedToKnots(f[2], f[3]) };
    default:
      return {};
  }
}

/** $--MWD,<0 direction °T>,T,<2 direction °M>,M,<4 speed>,<5 N>,<6 speed>,<7 M> */
function mwd(f: readonly string[]): Values {
  return { TWD: parseNMEANumber(f[0]), TWS: nmeaSpeedToKnots(f[4], f[5]) ?? nmeaSpeedToKnots(f[6], f[7]) };
}

/** $--VTG,<0 course °T>,T,<2 course °M>,M,<4 speed kn>,N,<6 speed km/h>,K,<8 mode> */
function vtg(f: readonly string[]): Values {
  return { SOG: parseNMEANumber(f[4]) };
}

/** $--RSA,<0 starboard (or single) rudder>,<1 status>,<2 port rudder>,<3 status> */
function rsa(f: readonly string[]): Values {
  return { Rudder: parseNMEANumber(f[0]) };
}

/** $--DPT,<0 depth below transducer>,<1 transducer offset>,<2 range> */
function dpt(f: readonly string[]): Values {
  return { Depth: parseNMEANumber(f[0]) };
}

/** $--XDR,<0 type>,<1 value>,<2 unit>,<3 name>,<4 type>,<5 value>,<6 unit>,<7 name>,... */
function xdr(f: readonly string[]): Values {
  const values: Values = {};
  for (let i = 0; i + 3 < f.length; i += 4) {
    const name = f[i + 3]!;
    if (name !== '') setRecord(values, name, parseNMEANumber(f[i + 1]));
  }
  return values;
}

/** $--IMU,<0 ?>,<1 pitch>,<2 heading>,<3 roll>,... */
function imu(f: readonly string[]): Values {
  return { Trim: parseNMEANumber(f[1]), Heading: parseNMEANumber(f[2]), Heel: parseNMEANumber(f[3]) };
}

/** $--HRM,<0 heart rate>,<1 sensor id> */
function hrm(f: readonly string[]): Values {
  const values: Values = {};
  setRecord(values, `HeartRate_${f[1] ?? ''}`, parseNMEANumber(f[0]));
  return values;
}

/** $--CAD,<0 cadence>,<1 sensor id> */
function cad(f: readonly string[]): Values {
  const values: Values = {};
  setRecord(values, `Cad_${f[1] ?? ''}`, parseNMEANumber(f[0]));
  return values;
}

/** Standard sentences by identifier; every other sentence gives no values. */
export const SENTENCES: Readonly<Record<string, SentenceReader>> = {
  RMC: rmc,
  GGA: gga,
  HDG: hdg,
  HDT: hdt,
  HDM: hdm,
  VDR: vdr,
  VHW: vhw,
  MWV: mwv,
  MWD: mwd,
  VTG: vtg,
  RSA: rsa,
  DPT: dpt,
  XDR: xdr,
  IMU: imu,
  HRM: hrm,
  CAD: cad,
};

// ---- Non-standard sentences ------------------------------------------------------------------

/** $VSPARSOUT,<0>,<1>,<2 sail type>,<3>,<4 stripe>,<5 entry angle>,<6 exit angle>,<7 camber>,<8 draft>,
 *  <9 north front>,<10 north back>,<11 twist>,<12 bend>,<13 sag>,<14 tack> */
function sailShape(f: readonly string[]): Values {
  const prefix = `${f[2] ?? ''}_Stripe${f[4] ?? ''}`;
  const values: Values = {};
  SAIL_SHAPE_COLUMNS.forEach((suffix, i) => setRecord(values, prefix + suffix, numberOrNaN(f[5 + i])));
  return values;
}

/** Copies every value, absent ones included, with names from outside stored safely. */
function mergeValues(target: Values, source: Values): void {
  for (const [name, value] of Object.entries(source)) setRecord(target, name, value);
}

// ---- Parser ----------------------------------------------------------------------------------

/**
 * Parser of one NMEA 0183 sender. It keeps the column names of the sender's last "$FRLSN" header,
 * which name the values of the "$FRLSV" sentences that follow it.
 */
export class NMEAParser implements MessageParser {
  private faroHeaderNames: readonly string[] | undefined;

  /** True when the first line of the datagram is a sentence with at least one field; later lines are not looked at. */
  static isNMEAFormat(bytes: Uint8Array): boolean {
    try {
      const first = nmeaLines(bytes)[0];
      return first !== undefined && parseNMEAMessage(first).fields.length > 0;
    } catch {
      return false;
    }
  }

  getFormat(): UDPFormat {
    return UDPFormat.NMEA;
  }

  /** The values of every line that is a readable sentence; a line that is not is skipped (and logged), the others kept. */
  parseMessage(bytes: Uint8Array, _receivedTimestamp: Date): ParseResult {
    const records: Records = {};
    for (const line of nmeaLines(bytes)) {
      let values: Values;
      try {
        values = this.sentenceValues(parseNMEAMessage(line));
      } catch (error) {
        log(`Skipped NMEA line: ${error instanceof Error ? error.message : String(error)}`);
        continue;
      }
      for (const [column, value] of Object.entries(values)) {
        if (value !== undefined) setRecord(records, column, value);
      }
    }
    return { records };
  }

  private sentenceValues(message: NMEAMessage): Values {
    let { name, talker, sentence, fields } = message;
    // "$PISTE,<time>,<carried name>,<carried fields>...": the carried sentence replaces the wrapper.
    while (name === 'PISTE') {
      if (fields.length < 2) throw new Error('Invalid NMEA0183 message (wrapper without a sentence)');
      name = fields[1]!;
      talker = name.slice(0, 2);
      sentence = name.slice(2);
      fields = fields.slice(2);
    }

    const values: Values = {};
    if (talker === 'FR') {
      if (sentence === 'LSN') {
        this.faroHeaderNames = fields.slice(1);
      } else if (sentence === 'LSV' && this.faroHeaderNames !== undefined) {
        this.headerValues(this.faroHeaderNames, fields.slice(1), values);
      }
    }
    if (name === 'VSPARSOUT') mergeValues(values, sailShape(fields));
    const reader = lookup(SENTENCES, sentence);
    if (reader !== undefined) mergeValues(values, reader(fields));
    return values;
  }

  /**
   * $FRLSN,<0 ?>,<1 name>,<2 name>,...   then   $FRLSV,<0 ?>,<1 value>,<2 value>,...
   * Each non-empty value is stored under its header's (renamed) column; garbage is kept as NaN.
   */
  private headerValues(names: readonly string[], texts: readonly string[], values: Values): void {
    names.forEach((name, i) => {
      const text = texts[i];
      if (text === undefined || text === '') return;
      setRecord(values, lookup(FARO_FIELD_NAME_MAPPING, name) ?? name, numberOrNaN(text));
    });
  }
}
