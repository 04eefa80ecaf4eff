// Datagram intake: detects each datagram's format, keeps one parser per sender and hands on the parsed values.

import createDebug from 'debug';
import { ExpeditionParser } from './expeditionParser';
import { JsonLegacyParser } from './jsonLegacyParser';
import { NMEAParser } from './nmeaParser';
import {
  UDPFormat,
  type MessageParser,
  type ParsedUDPMessage,
  type UDPAddressInfo,
  type UDPMessageListener,
} from './udpFormat';

const log = createDebug('udp');

/** The format of a datagram, trying Expedition, NMEA and legacy JSON in this order; absent when none accepts it. */
export function getMessageFormat(bytes: Uint8Array): UDPFormat | undefined {
  if (ExpeditionParser.isExpeditionFormat(bytes)) return UDPFormat.Expedition;
  if (NMEAParser.isNMEAFormat(bytes)) return UDPFormat.NMEA;
  if (JsonLegacyParser.isJsonLegacyFormat(bytes)) return UDPFormat.JsonLegacy;
  return undefined;
}

/** A new parser of the given format. */
export function makeParser(format: UDPFormat): MessageParser {
  switch (format) {
    case UDPFormat.Expedition:
      return new ExpeditionParser();
    case UDPFormat.NMEA:
      return new NMEAParser();
    case UDPFormat.JsonLegacy:
      return new JsonLegacyParser();
    default:
      throw new Error(`Unsupported message format: ${String(format)}`);
  }
}

/** The parser table's key of a sender: address and port. The destination port plays no part. */
export function senderKey(rinfo: UDPAddressInfo): string {
  return `${rinfo.sourceAddress}:${rinfo.sourcePort}`;
}

/**
 * The intake of one main-screen session. It owns the parser table (one parser per sender, kept
 * until the sender changes format) and passes every recognised datagram to `onMessage`.
 *
 * A datagram that is not recognised is dropped silently. A recognised datagram that its parser
 * cannot read contributes nothing: the failure is written to the "udp" debug channel, the parser
 * keeps its state, and the next datagram is handled normally.
 */
export class UDPIntake {
  private readonly parsers = new Map<string, MessageParser>();

  constructor(private readonly onMessage: (message: ParsedUDPMessage) => void) {}

  /** The datagram listener to register with the host bridge. */
  readonly listener: UDPMessageListener = (bytes, rinfo, receivedTimestamp) => {
    const message = this.parse(bytes, rinfo, receivedTimestamp);
    if (message !== undefined) this.onMessage(message);
  };

  /**
   * An intake whose parser table is a copy of this one's, each parser in the same state, handing
   * its datagrams to `onMessage`: a replay resumes from a checkpoint with it. Parsers keep their
   * state in plain own fields (numbers, texts and lists of them), which is what the copy copies.
   */
  copy(onMessage: (message: ParsedUDPMessage) => void): UDPIntake {
    const copy = new UDPIntake(onMessage);
    for (const [key, parser] of this.parsers) {
      copy.parsers.set(key, Object.assign(Object.create(Object.getPrototypeOf(parser) as object) as MessageParser, structuredClone({ ...parser })));
    }
    return copy;
  }

  /** Detects and parses one datagram with its sender's parser; absent when nothing is to be handed on. */
  parse(bytes: Uint8Array, rinfo: UDPAddressInfo, receivedTimestamp: Date): ParsedUDPMessage | undefined {
    const format = getMessageFormat(bytes);
    if (format === undefined) return undefined;

    const key = senderKey(rinfo);
    let parser = this.parsers.get(key);
    if (parser === undefined || parser.getFormat() !== format) {
      parser = makeParser(format);
      this.parsers.set(key, parser);
    }

    let result;
    try {
      result = parser.parseMessage(bytes, receivedTimestamp);
    } catch (error) {
      log(`Dropped ${format} datagram from ${key} to port ${rinfo.destinationPort}: ${describe(error)}`);
      return undefined;
    }
    return {
      receivedTimestamp,
      sourceTimestamp: result.sourceTimestamp,
      records: result.records,
      format,
      rinfo,
      message: bytes,
    };
  }
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
