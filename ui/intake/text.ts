// Text rules shared by every datagram parser: bytes to text, and text to number.

const utf8 = new TextDecoder('utf-8');

/**
 * Decodes a datagram as UTF-8. Invalid sequences become U+FFFD, a leading byte-order mark is
 * dropped, and decoding never fails.
 */
export function decodeText(bytes: Uint8Array): string {
  return utf8.decode(bytes);
}

/** The decoded datagram with Unicode white space and line ends (including U+00A0, U+FEFF) removed at both ends. */
export function decodeTrimmed(bytes: Uint8Array): string {
  return utf8.decode(bytes).trim();
}

const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;
const INFINITY = /^[+-]?Infinity$/;
const PREFIXED_INTEGER = /^0(?:[xX][0-9a-fA-F]+|[oO][0-7]+|[bB][01]+)$/;

/**
 * Converts a value text to a number:
 * - white space at both ends is ignored, and a text that is then empty gives 0;
 * - a decimal number with optional sign, fraction and exponent ("-1.5e3", ".5", "7.");
 * - "Infinity" with an optional sign;
 * - an unsigned integer with a "0x", "0o" or "0b" prefix (either case);
 * - anything else, such as a number followed by a unit, gives NaN.
 * Callers decide what to do with NaN and infinite results.
 */
export function textToNumber(text: string): number {
  const t = text.trim();
  if (t === '') return 0;
  if (DECIMAL.test(t)) return Number.parseFloat(t);
  if (INFINITY.test(t)) return t.startsWith('-') ? -Infinity : Infinity;
  if (PREFIXED_INTEGER.test(t)) return Number(t);
  return Number.NaN;
}
