import { describe, expect, it } from 'vitest';
import { decodeText, decodeTrimmed, textToNumber } from './text';

describe('textToNumber', () => {
  it.each([
    ['6.5', 6.5],
    ['-31', -31],
    ['+4', 4],
    ['.5', 0.5],
    ['-.25', -0.25],
    ['7.', 7],
    ['007', 7],
    ['1e3', 1000],
    ['1.5E-2', 0.015],
    ['-2e+2', -200],
    ['  12.5\t', 12.5],
    ['\u00a0 3 \r\n', 3],
    ['', 0],
    ['   ', 0],
    ['0x1F', 31],
    ['0XfF', 255],
    ['0o17', 15],
    ['0O7', 7],
    ['0b101', 5],
    ['0B1', 1],
    ['Infinity', Infinity],
    ['+Infinity', Infinity],
    ['-Infinity', -Infinity],
    ['1e400', Infinity],
  ])('reads %j as %d', (text, expected) => {
    expect(textToNumber(text)).toBe(expected);
  });

  it.each([
    '12kn',
    '12 kn',
    '1,5',
    '1.2.3',
    '.',
    '-',
    'e5',
    '1e',
    '1e+',
    '-0x10',
    '0x',
    '0xG',
    '0o8',
    '0b2',
    '0x1.5',
    'infinity',
    'Inf',
    'NaN',
    '1_000',
    '١٢',
    '12\u0000',
    '--1',
  ])('rejects %j', (text) => {
    expect(textToNumber(text)).toBeNaN();
  });
});

describe('decodeText', () => {
  const bytes = (...b: number[]) => new Uint8Array(b);

  it.each([
    ['plain ASCII', bytes(0x24, 0x41), '$A'],
    ['UTF-8 multibyte', bytes(0xc3, 0xa9), 'é'],
    ['a leading byte-order mark is dropped', bytes(0xef, 0xbb, 0xbf, 0x23), '#'],
    ['invalid bytes become U+FFFD', bytes(0x41, 0xff, 0x42), 'A\ufffdB'],
    ['a truncated sequence becomes U+FFFD', bytes(0x41, 0xe2, 0x82), 'A\ufffd'],
    ['nothing', bytes(), ''],
  ])('%s', (_, input, expected) => {
    expect(decodeText(input)).toBe(expected);
  });

  it('trims white space, no-break spaces and U+FEFF at both ends', () => {
    expect(decodeTrimmed(new TextEncoder().encode('\u00a0\ufeff #1*00 \r\n'))).toBe('#1*00');
  });
});
