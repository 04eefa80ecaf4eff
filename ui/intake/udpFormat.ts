// Shapes shared by the intake and its parsers.
import type { UDPAddressInfo, UDPMessageListener } from '../bridge/types';

/** The datagram formats the intake recognises. */
export const UDPFormat = {
  Expedition: 'Expedition',
  NMEA: 'NMEA',
  JsonLegacy: 'JsonLegacy',
} as const;
export type UDPFormat = (typeof UDPFormat)[keyof typeof UDPFormat];

/** Column name (a metric name or any other name the format carries) to value. */
export type Records = Record<string, number>;

/** What a parser makes of one datagram. */
export interface ParseResult {
  readonly records: Records;
  readonly sourceTimestamp?: Date;
}

/** A datagram parser; one instance per sender, so it may keep state between datagrams. */
export interface MessageParser {
  getFormat(): UDPFormat;
  /** May throw on a datagram that its format's recogniser accepted but that it cannot read. */
  parseMessage(bytes: Uint8Array, receivedTimestamp: Date): ParseResult;
}

/** The address record and listener are the bridge's own. */
export type { UDPAddressInfo, UDPMessageListener };

/** Registers a datagram listener with the host bridge; returns its removal function. */
export type AddUDPMessageReceivedListener = (listener: UDPMessageListener) => () => void;

/** One recognised and parsed datagram, as handed to the consumer of the intake. */
export interface ParsedUDPMessage {
  readonly receivedTimestamp: Date;
  readonly sourceTimestamp?: Date;
  readonly records: Records;
  readonly format: UDPFormat;
  readonly rinfo: UDPAddressInfo;
  /** The datagram itself, for the debug log. */
  readonly message: Uint8Array;
}

/**
 * Stores a value under a name that came from outside. A plain assignment would treat a name
 * such as "__proto__" as the prototype; this always makes an ordinary own property.
 */
export function setRecord<T>(target: Record<string, T>, name: string, value: NoInfer<T>): void {
  if (name === '__proto__') {
    Object.defineProperty(target, name, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[name] = value;
  }
}

/** Looks up a name that came from outside in a constant table, ignoring inherited members such as "constructor". */
export function lookup<T>(table: Readonly<Record<string, T>>, name: string): T | undefined {
  return Object.hasOwn(table, name) ? table[name] : undefined;
}
