import { describe, expect, it } from 'vitest';
import { JsonLegacyParser } from './jsonLegacyParser';

const encode = (text: string) => new TextEncoder().encode(text);
const parse = (value: unknown) =>
  new JsonLegacyParser().parseMessage(encode(JSON.stringify(value)), new Date('2026-06-01T12:00:00Z'));

describe('JsonLegacyParser.isJsonLegacyFormat', () => {
  it.each([
    ['{"records":{"BoatSpeed":6.5}}', true],
    ['{"records":{}}', true],
    [' {"records":{},"timestamp":1}\r\n', true],
    ['\ufeff{"records":{}}', true],
    ['{"records":0}', true],
    ['{"records":null}', false],
    ['{"other":{}}', false],
    ['[{"records":{}}]', false],
    ['null', false],
    ['"records"', false],
    ['{"records":{}', false],
    ['', false],
  ])('%j → %s', (text, expected) => {
    expect(JsonLegacyParser.isJsonLegacyFormat(encode(text))).toBe(expected);
  });
});

describe('JsonLegacyParser.parseMessage', () => {
  it('reads records, a millisecond timestamp and the sender fields', () => {
    const result = parse({ records: { BoatSpeed: 6.5, TWS: 14 }, timestamp: 1780315200000, boatKey: 'b1', thingName: 'edge-1' });
    expect(result).toEqual({
      records: { BoatSpeed: 6.5, TWS: 14 },
      sourceTimestamp: new Date(1780315200000),
      boatKey: 'b1',
      thingName: 'edge-1',
    });
  });

  it.each([
    ['absent', undefined, undefined],
    ['null', null, undefined],
    ['an ISO text in UTC', '2026-06-01T12:00:00.250Z', Date.parse('2026-06-01T12:00:00.250Z')],
    ['an ISO text with an offset', '2026-06-01T14:00:00+02:00', Date.parse('2026-06-01T12:00:00Z')],
    ['a number of milliseconds', 1780315200000, 1780315200000],
    ['a number before the year 2000', 0, undefined],
    ['a number after the year 2200', Date.UTC(2200, 0, 2), undefined],
    ['a text without a zone, which would depend on the viewer', '2026-06-01T12:00:00', undefined],
    ['a date without a time', '2026-06-01', undefined],
    ['a text that is not a date', 'yesterday', undefined],
    ['a non-ISO date text', 'Mon, 01 Jun 2026 12:00:00 GMT', undefined],
    ['an impossible month', '2026-13-01T00:00:00Z', undefined],
    ['a number beyond representable dates', 1e20, undefined],
    ['an object', { t: 1 }, undefined],
  ])('timestamp %s', (_, timestamp, expected) => {
    const result = parse({ records: {}, timestamp });
    expect(result.sourceTimestamp?.getTime()).toBe(expected);
  });

  it.each([
    ['an empty object gives an empty map', {}, {}],
    ['values that are not numbers are dropped', { A: 1, B: '2', C: null, D: true, E: [3], F: { v: 1 } }, { A: 1 }],
    ['records that are not an object give nothing', [1, 2], {}],
    ['a number is not records', 5, {}],
  ])('%s', (_, recordsValue, expected) => {
    expect(parse({ records: recordsValue }).records).toEqual(expected);
  });

  it('drops numbers that JSON overflows to infinity', () => {
    const text = '{"records":{"A":1e999,"B":-1e999,"C":2}}';
    expect(new JsonLegacyParser().parseMessage(encode(text), new Date()).records).toEqual({ C: 2 });
  });

  it('keeps a "__proto__" key as an ordinary column', () => {
    const text = '{"records":{"__proto__":5}}';
    const { records } = new JsonLegacyParser().parseMessage(encode(text), new Date());
    expect(Object.keys(records)).toEqual(['__proto__']);
    expect(Object.getPrototypeOf(records)).toBe(Object.prototype);
  });
});
