import createDebug from 'debug';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { ExpeditionParser } from './expeditionParser';
import { JsonLegacyParser } from './jsonLegacyParser';
import { NMEAParser } from './nmeaParser';
import { UDPFormat, type ParsedUDPMessage, type UDPAddressInfo } from './udpFormat';
import { getMessageFormat, makeParser, UDPIntake } from './udpIntake';

const encode = (text: string) => new TextEncoder().encode(text);
const rinfo = (sourceAddress = '192.168.1.20', sourcePort = 50000, destinationPort = 10110): UDPAddressInfo => ({
  sourceAddress,
  sourcePort,
  destinationPort,
});

/** An intake with the parsed datagrams it handed on. */
function intake() {
  const delivered: ParsedUDPMessage[] = [];
  const instance = new UDPIntake((message) => delivered.push(message));
  const send = (text: string | Uint8Array, from = rinfo(), at = new Date('2026-06-01T12:00:00.400Z')) =>
    instance.listener(typeof text === 'string' ? encode(text) : text, from, at);
  return { delivered, send };
}

describe('getMessageFormat', () => {
  it.each([
    ['#0,1,6.5,2,-31*3A', UDPFormat.Expedition],
    ['#whatever lies between*zz', UDPFormat.Expedition],
    ['#0,1,$IIHDT,1*00', UDPFormat.Expedition],
    ['$IIHDT,123.4,T*2A', UDPFormat.NMEA],
    ['$GPRMC,1,A*00\r\n$IIMWV,1,R,2,N,A*00', UDPFormat.NMEA],
    ['{"records":{"BoatSpeed":6.5}}', UDPFormat.JsonLegacy],
    ['#0,1,6.5', undefined],
    ['#{"records":{}}', undefined],
    ['{"records":null}', undefined],
    ['{"timestamp":1}', undefined],
    ['$IIHDT*2A', undefined],
    ['', undefined],
    ['   \r\n\t ', undefined],
    ['\u0000\u0000\u0000\u0000', undefined],
  ])('%j → %s', (text, expected) => {
    expect(getMessageFormat(encode(text))).toBe(expected);
  });
});

describe('makeParser', () => {
  it.each([
    [UDPFormat.Expedition, ExpeditionParser],
    [UDPFormat.NMEA, NMEAParser],
    [UDPFormat.JsonLegacy, JsonLegacyParser],
  ])('%s', (format, kind) => {
    const parser = makeParser(format);
    expect(parser).toBeInstanceOf(kind);
    expect(parser.getFormat()).toBe(format);
  });

  it('fails for any other value', () => {
    expect(() => makeParser('CSV' as UDPFormat)).toThrow('Unsupported message format: CSV');
  });
});

describe('UDPIntake', () => {
  it('hands on the parsed datagram with its format, address record, times and bytes', () => {
    const { delivered, send } = intake();
    const bytes = encode('#0,146,46000.5,1,6.5*3A');
    const at = new Date('2026-06-01T12:00:00.400Z');
    send(bytes, rinfo('10.0.0.5', 5000, 2000), at);
    expect(delivered).toEqual([
      {
        receivedTimestamp: at,
        sourceTimestamp: new Date('2026-06-01T12:00:00.000Z'),
        records: { 'GPS time': 46000.5, BoatSpeed: 6.5 },
        format: UDPFormat.Expedition,
        rinfo: { sourceAddress: '10.0.0.5', sourcePort: 5000, destinationPort: 2000 },
        message: bytes,
      },
    ]);
  });

  it('drops unrecognised datagrams silently', () => {
    const { delivered, send } = intake();
    for (const text of ['', '\u0000\u0000', 'hello', '{"records":null}', '[1,2]']) send(text);
    expect(delivered).toEqual([]);
  });

  it('keeps a sender\'s parser state across destination ports, but not across senders', () => {
    const { delivered, send } = intake();
    send('$FRLSN,0,BS*00', rinfo('10.0.0.5', 5000, 2000));
    send('$FRLSV,0,7.1*00', rinfo('10.0.0.5', 5000, 2001));
    send('$FRLSV,0,7.2*00', rinfo('10.0.0.5', 5001, 2000));
    send('$FRLSV,0,7.3*00', rinfo('10.0.0.6', 5000, 2000));
    expect(delivered.map((m) => m.records)).toEqual([{}, { BoatSpeed: 7.1 }, {}, {}]);
  });

  it('gives a sender a fresh parser when it changes format', () => {
    const { delivered, send } = intake();
    const at = new Date('2026-06-01T12:00:00.400Z');
    send('#0,146,46000.5*3A', rinfo(), at);
    send('#0,1,6*3A', rinfo(), at);
    send('$IIHDT,1,T*00', rinfo(), at);
    send('#0,1,6*3A', rinfo(), at);
    expect(delivered.map((m) => [m.format, m.sourceTimestamp?.toISOString()])).toEqual([
      [UDPFormat.Expedition, '2026-06-01T12:00:00.000Z'],
      [UDPFormat.Expedition, '2026-06-01T12:00:00.000Z'],
      [UDPFormat.NMEA, undefined],
      [UDPFormat.Expedition, undefined],
    ]);
  });

  it('keeps the good lines of an NMEA datagram with bad ones, keeps the parser and goes on', () => {
    const { delivered, send } = intake();
    send('$FRLSN,0,BS*00');
    send('$IIHDT,123.4,T*2A\r\n$IIHDM,120,M');
    send('$IIHDT,123.4,T*2A\r\nIIHDM,120,M*00');
    send('$PISTE,1*00');
    send('$FRLSV,0,7.1*00');
    expect(delivered.map((m) => m.records)).toEqual([{}, { Heading: 123.4 }, { Heading: 123.4 }, {}, { BoatSpeed: 7.1 }]);
  });
  it('reports a skipped NMEA line on the "udp" debug channel', () => {
    const lines: string[] = [];
    const previousLog = createDebug.log;
    createDebug.enable('udp');
    createDebug.log = (...args: unknown[]) => void lines.push(args.map(String).join(' '));
    try {
      intake().send('$IIHDT,123.4,T*2A\r\n$IIHDM,120,M', rinfo('10.0.0.5', 5000, 2000));
    } finally {
      createDebug.disable();
      createDebug.log = previousLog;
    }
    expect(lines).toEqual([
      expect.stringContaining('Skipped NMEA line: Invalid NMEA0183 message (missing checksum)'),
    ]);
  });
});

describe('UDPIntake with garbage', () => {
  /**
   * Feeds datagrams one by one: nothing may throw, and every delivered value is a finite number,
   * except that NMEA header/value and sail-shape sentences keep NaN on purpose (`allowNaN`).
   */
  function check(datagrams: Uint8Array[], allowNaN: boolean) {
    const { delivered, send } = intake();
    for (const bytes of datagrams) expect(() => send(bytes)).not.toThrow();
    for (const message of delivered) {
      for (const value of Object.values(message.records)) {
        expect(typeof value).toBe('number');
        if (!(allowNaN && Number.isNaN(value))) expect(Number.isFinite(value)).toBe(true);
      }
      if (message.sourceTimestamp !== undefined) expect(Number.isFinite(message.sourceTimestamp.getTime())).toBe(true);
    }
  }

  it('never throws on random bytes', () => {
    fc.assert(
      fc.property(fc.array(fc.uint8Array({ maxLength: 300 }), { maxLength: 5 }), (datagrams) => check(datagrams, true)),
      { numRuns: 500 },
    );
  });

  /** Field texts that parsers find hard: blanks, units, words, huge and odd numbers, object member names. */
  const field = fc.oneof(
    fc.constantFrom('', ' ', 'N', 'S', 'E', 'W', 'M', 'K', 'T', 'R', 'A', 'NaN', 'Infinity', '-Infinity', '1e999', '0x1F'),
    fc.constantFrom('__proto__', 'constructor', 'toString', '12kn', '1,5'),
    fc.double().map(String),
    fc.integer({ min: -40000, max: 40000 }).map(String),
    fc.string({ maxLength: 6 }),
  );
  const standardNames = ['GPRMC', 'GPGGA', 'HCHDG', 'IIHDT', 'IIHDM', 'IIVDR', 'IIVHW', 'IIMWV', 'WIMWD', 'GPVTG',
    'IIRSA', 'SDDPT', 'IIXDR', 'IIIMU', 'XXHRM', 'XXCAD', 'GPGSV', 'X', ''];
  const cut = (text: string, count: number) => text.slice(0, Math.max(0, text.length - count));

  /** Datagrams of one to four sentences with any line end, sometimes cut short. */
  function nmeaDatagram(names: string[]) {
    const name = fc.constantFrom(...names);
    const sentence = fc
      .tuple(name, fc.array(fc.oneof(field, name), { maxLength: 20 }))
      .map(([first, fields]) => `$${[first, ...fields].join(',')}*00`);
    return fc
      .tuple(
        fc.array(sentence, { minLength: 1, maxLength: 4 }),
        fc.constantFrom('\r\n', '\r\n', '\r', '\n', '\u0000'),
        fc.oneof(fc.constant(0), fc.nat(8)),
      )
      .map(([lines, end, truncate]) => encode(cut(lines.join(end), truncate)));
  }

  const expeditionDatagram = fc
    .tuple(fc.array(fc.oneof(fc.constantFrom('0', '1', '84', '146', '204', '237', '999'), field), { maxLength: 30 }), fc.nat(3))
    .map(([fields, truncate]) => encode(cut(`#0,${fields.join(',')}*3A`, truncate)));

  const jsonNumberText = fc.oneof(
    fc.constantFrom('1e999', '-1e999', '1e308', '-0', '"6.5"', 'null', 'true', '[]', '{}'),
    fc.double({ noNaN: true, noDefaultInfinity: true }).map((v) => JSON.stringify(v)),
  );
  const jsonRecords = fc.oneof(
    fc.dictionary(fc.oneof(fc.string({ maxLength: 8 }), fc.constantFrom('__proto__', 'constructor')), jsonNumberText, { maxKeys: 8 })
      .map((entries) => `{${Object.entries(entries).map(([k, v]) => `${JSON.stringify(k)}:${v}`).join(',')}}`),
    fc.json(),
  );
  const jsonTimestamp = fc.oneof(
    fc.json(),
    fc.constantFrom('1e999', '"2026-13-45T99:00:00Z"', '"+275761-01-01T00:00:00Z"', '8.64e15', '8.7e15'),
    fc.date({ noInvalidDate: true }).map((d) => JSON.stringify(d.toISOString())),
  );
  const jsonDatagram = fc
    .tuple(jsonRecords, jsonTimestamp, fc.nat(2))
    .map(([records, timestamp, truncate]) => encode(cut(`{"records":${records},"timestamp":${timestamp}}`, truncate)));

  it.each([
    ['NMEA', nmeaDatagram([...standardNames, 'FRLSN', 'FRLSV', 'VSPARSOUT', 'PISTE']), true],
    ['header/value, sail-shape and wrapper', nmeaDatagram(['FRLSN', 'FRLSV', 'VSPARSOUT', 'PISTE', 'IIHDT']), true],
    ['standard NMEA', nmeaDatagram(standardNames), false],
    ['Expedition', expeditionDatagram, false],
    ['legacy JSON', jsonDatagram, false],
  ])('never throws on malformed %s datagrams and keeps only finite values', (_, datagram, allowNaN) => {
    fc.assert(
      fc.property(fc.array(datagram, { minLength: 1, maxLength: 6 }), (datagrams) => check(datagrams, allowNaN)),
      { numRuns: 400 },
    );
  });
});
