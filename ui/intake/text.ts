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

/**
 * Converts a value text to a number:
 * - white space at both ends is ignored, and a text that is then empty gives 0;
 * - a decimal number with optional sign, fraction and exponent ("-1.5e3", ".5", "7.");
 * - "Infinity" with an optional sign;
 * - an unsigned integer with a "0x", "0o" or "0b" prefix (either case);
 * - anything else, such as a number followed by a unit or a signed hexadecimal number, gives NaN.
 * This is exactly the platform's string-to-number conversion, which the tests pin down case by case.
 * Callers decide what to do with NaN and infinite results.
 */
export function textToNumber(text: string): number {
  return Number(text);
}
