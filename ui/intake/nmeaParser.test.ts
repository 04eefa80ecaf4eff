import { describe, expect, it } from 'vitest';
import {
  nmeaLines,
  NMEAParser,
  nmeaSpeedToKnots,
  parseNMEADegrees,
  parseNMEADegreesMinutes,
  parseNMEAMessage,
  parseNMEANumber,
} from './nmeaParser';

const encode = (text: string) => new TextEncoder().encode(text);
const received = new Date('2026-06-01T12:00:00Z');
const parse = (parser: NMEAParser, text: string) => parser.parseMessage(encode(text), received);
const records = (text: string) => parse(new NMEAParser(), text).records;

const RMC = '$GPRMC,120000.00,A,5924.600,N,01042.000,E,7.25,182.5,010626,2.5,W,A*6C';
const MWV = '$IIMWV,325.0,R,12.5,M,A*1F';

describe('parseNMEAMessage', () => {
  it('splits name, talker, sentence, fields and checksum', () => {
    expect(parseNMEAMessage('$IIHDT,123.4,T*2A')).toEqual({
      name: 'IIHDT',
      talker: 'II',
      sentence: 'HDT',
      fields: ['123.4', 'T'],
      checksum: '2A',
    });
  });

  it.each([
    ['IIHDT,123.4,T*2A', 'Invalid NMEA0183 message (missing $ prefix)'],
    ['$IIHDT,123.4,T', 'Invalid NMEA0183 message (missing checksum)'],
    ['$IIHDT,123.4,T*2', 'Invalid NMEA0183 message (missing checksum)'],
    ['$*', 'Invalid NMEA0183 message (missing checksum)'],
  ])('refuses %j', (line, error) => {
    expect(() => parseNMEAMessage(line)).toThrow(error);
  });
});

describe('value readers', () => {
  it.each([
    [undefined, undefined],
    ['', undefined],
    ['  ', undefined],
    ['12.5', 12.5],
    [' 1e1 ', 10],
    ['12kn', undefined],
    ['Infinity', undefined],
  ])('parseNMEANumber(%j) → %s', (text, expected) => {
    expect(parseNMEANumber(text)).toBe(expected);
  });

  it.each([
    ['130.5', 'S', -(1 + 30.5 / 60)],
    ['5924.600', 'N', 59.41],
    ['01042.000', 'E', 10.7],
    ['01042.000', 'W', -10.7],
    ['', 'N', undefined],
  ])('parseNMEADegreesMinutes(%j, %j) → %s', (text, cardinal, expected) => {
    const value = parseNMEADegreesMinutes(text, cardinal);
    if (expected === undefined) expect(value).toBeUndefined();
    else expect(value).toBeCloseTo(expected, 9);
  });

  it.each([
    ['2.5', 'W', -2.5],
    ['2.5', 'E', 2.5],
    ['2.5', undefined, 2.5],
    ['x', 'W', undefined],
  ])('parseNMEADegrees(%j, %j) → %s', (text, cardinal, expected) => {
    expect(parseNMEADegrees(text, cardinal)).toBe(expected);
  });

  it.each([
    ['10', 'N', 10],
    ['12.5', 'M', 24.298],
    ['10', 'K', 5.39957],
    ['10', 'X', undefined],
    ['10', undefined, undefined],
    ['', 'N', undefined],
  ])('nmeaSpeedToKnots(%j, %j) → %s', (text, unit, expected) => {
    const value = nmeaSpeedToKnots(text, unit);
    if (expected === undefined) expect(value).toBeUndefined();
    else expect(value).toBeCloseTo(expected, 9);
  });
});

describe('nmeaLines', () => {
  it.each([
    ['CR LF', 'a\r\nb\r\n', ['a', 'b']],
    ['lone CR', 'a\rb', ['a', 'b']],
    ['lone LF', 'a\nb\n', ['a', 'b']],
    ['mixed line ends', 'a\nb\r\nc\rd', ['a', 'b', 'c', 'd']],
    ['blank lines and padding', '\r\n  a  \r\n\r\n\tb\r', ['a', 'b']],
    ['trailing NULs', 'a\r\nb\u0000\u0000\u0000', ['a', 'b']],
    ['only NULs', '\u0000\u0000', []],
    ['NULs before the end are kept', 'a\u0000b\u0000', ['a\u0000b']],
  ])('%s', (_, text, expected) => {
    expect(nmeaLines(encode(text))).toEqual(expected);
  });
});

describe('NMEAParser.isNMEAFormat', () => {
  it.each([
    [RMC, true],
    ['$IIHDT,123.4,T*2A\r\n', true],
    ['\r\n$IIHDT,123.4,T*2A', true],
    ['$IIHDT,1*00\r\ngarbage', true],
    ['$IIHDT*2A', false],
    ['$IIHDT,123.4,T', false],
    ['IIHDT,123.4,T*2A', false],
    ['garbage\r\n$IIHDT,1*00', false],
    ['', false],
    ['\u0000\u0000', false],
    ['{"records":{}}', false],
  ])('%j → %s', (text, expected) => {
    expect(NMEAParser.isNMEAFormat(encode(text))).toBe(expected);
  });
});

describe('NMEAParser sentences', () => {
  it.each([
    ['RMC', RMC, { Lat: 59.41, Lon: 10.7, SOG: 7.25, COG: 182.5 }],
    ['RMC, southern/western position without SOG and COG', '$GPRMC,120000,A,3351.000,S,15112.000,W,,,010626,,*00', {
      Lat: -33.85,
      Lon: -151.2,
    }],
    ['RMC marked void', '$GPRMC,120000,V,3351.000,S,15112.000,W,7.2,180,010626,,*00', {}],
    ['GGA', '$GPGGA,120000.00,5924.600,N,01042.000,E,1,08,0.9,12.0,M,39.0,M,,*4F', { Lat: 59.41, Lon: 10.7 }],
    ['HDG with western variation', '$HCHDG,101.1,0.5,E,2.5,W*5C', { Heading_Mag: 101.1, MagneticVariation: -2.5 }],
    ['HDT', '$IIHDT,123.4,T*2A', { Heading: 123.4 }],
    ['HDM', '$IIHDM,120.9,M*2B', { Heading_Mag: 120.9 }],
    ['VDR in km/h', '$IIVDR,45.0,T,47.5,M,2.0,K*4E', { CurrentDirection: 45, CurrentSpeed: 1.079914 }],
    ['VHW in knots', '$IIVHW,123.4,T,121.0,M,6.55,N,12.13,K*5E', { Heading: 123.4, Heading_Mag: 121, BoatSpeed: 6.55 }],
    ['VHW falls back to km/h', '$IIVHW,,T,,M,,N,10,K*5E', { BoatSpeed: 5.39957 }],
    ['MWV true wind', '$IIMWV,42.0,T,14.2,N,A*2B', { TWA: 42, TWS: 14.2 }],
    ['MWV apparent wind in m/s', MWV, { AWA: 325, AWS: 24.298 }],
    ['MWV of another reference', '$IIMWV,42.0,X,14.2,N,A*2B', {}],
    ['MWV marked invalid', '$IIMWV,42.0,T,14.2,N,V*2B', {}],
    ['MWD in knots', '$WIMWD,270.0,T,268.0,M,15.1,N,7.8,M*50', { TWD: 270, TWS: 15.1 }],
    ['MWD falls back to m/s', '$WIMWD,270.0,T,268.0,M,,N,7.8,M*50', { TWD: 270, TWS: 15.161952 }],
    ['VTG', '$GPVTG,182.5,T,180.0,M,7.25,N,13.43,K,A*2F', { SOG: 7.25 }],
    ['RSA', '$IIRSA,-4.5,A,,V*4D', { Rudder: -4.5 }],
    ['DPT', '$SDDPT,12.3,0.5,100*72', { Depth: 12.3 }],
    ['XDR groups, a later group of one name wins, also when absent', '$IIXDR,A,-3.2,D,Heel,A,1.5,D,Trim,C,,C,Heel,A,2,D,*00', {
      Trim: 1.5,
    }],
    ['XDR with a partial last group', '$IIXDR,P,1.013,B,Baro,C,18.5,C*00', { Baro: 1.013 }],
    ['IMU', '$IIIMU,0,-1.5,123.4,12.5*00', { Trim: -1.5, Heading: 123.4, Heel: 12.5 }],
    ['HRM', '$XXHRM,72,Helm*00', { HeartRate_Helm: 72 }],
    ['CAD', '$XXCAD,88,Grinder1*00', { Cad_Grinder1: 88 }],
    ['an unknown sentence', '$GPGSV,3,1,11,03,03,111,00*74', {}],
    ['empty and garbage fields are dropped', '$IIVHW,abc,T,,M,x,N,,K*00', {}],
    ['an "FR" talker with a standard sentence', '$FRHDT,12.5,T*00', { Heading: 12.5 }],
    ['a wrapper carrying a true heading', '$PISTE,120000.00,IIHDT,123.4,T*00', { Heading: 123.4 }],
    ['a wrapper carrying a wrapper', '$PISTE,1,PISTE,2,IIHDM,99,M*00', { Heading_Mag: 99 }],
    ['sail shape', '$VSPARSOUT,1,2,Main,4,2,10.5,-3,12.1,45,,7,x,1e2*00', {
      Main_Stripe2_EntryAngle: 10.5,
      Main_Stripe2_ExitAngle: -3,
      Main_Stripe2_Camber: 12.1,
      Main_Stripe2_Draft: 45,
      Main_Stripe2_NorthFront: 0,
      Main_Stripe2_NorthBack: 7,
      Main_Stripe2_Twist: NaN,
      Main_Stripe2_Bend: 100,
      Main_Stripe2_Sag: NaN,
      Main_Stripe2_Tack: NaN,
    }],
    ['sail shape carried by a wrapper', '$PISTE,1,VSPARSOUT,a,b,Jib,d,1,5,6,7,8,9,10,11,12,13,1e999*00', {
      Jib_Stripe1_EntryAngle: 5,
      Jib_Stripe1_ExitAngle: 6,
      Jib_Stripe1_Camber: 7,
      Jib_Stripe1_Draft: 8,
      Jib_Stripe1_NorthFront: 9,
      Jib_Stripe1_NorthBack: 10,
      Jib_Stripe1_Twist: 11,
      Jib_Stripe1_Bend: 12,
      Jib_Stripe1_Sag: 13,
      Jib_Stripe1_Tack: NaN,
    }],
  ])('%s', (_, line, expected) => {
    const result = records(line);
    expect(Object.keys(result).sort()).toEqual(Object.keys(expected).sort());
    for (const [column, value] of Object.entries(expected)) {
      if (Number.isNaN(value)) expect(result[column]).toBeNaN();
      else expect(result[column]).toBeCloseTo(value, 6);
    }
  });

  it('never gives a time: NMEA data is placed at its receive time', () => {
    expect(parse(new NMEAParser(), RMC).sourceTimestamp).toBeUndefined();
  });

  it.each(['$PISTE,120000*00', '$PISTE,*00'])('gives nothing for a wrapper without a carried sentence: %j', (line) => {
    expect(records(line)).toEqual({});
  });
});

describe('NMEAParser datagrams', () => {
  it.each([
    ['CR LF', `${RMC}\r\n${MWV}\r\n`, { Lat: 59.41, Lon: 10.7, SOG: 7.25, COG: 182.5, AWA: 325, AWS: 24.298 }],
    ['lone CR', `${RMC}\r${MWV}`, { Lat: 59.41, Lon: 10.7, SOG: 7.25, COG: 182.5, AWA: 325, AWS: 24.298 }],
    ['lone LF', `${RMC}\n${MWV}\n`, { Lat: 59.41, Lon: 10.7, SOG: 7.25, COG: 182.5, AWA: 325, AWS: 24.298 }],
    ['a line without "$" between good ones', `${RMC}\r\nIIHDT,1,T*00\r\n${MWV}`, { Lat: 59.41, Lon: 10.7, SOG: 7.25, COG: 182.5, AWA: 325, AWS: 24.298 }],
    ['a line without checksum', `$IIHDT,1,T\r\n${MWV}`, { AWA: 325, AWS: 24.298 }],
    ['a wrapper without a carried sentence', `${MWV}\r\n$PISTE,120000*00`, { AWA: 325, AWS: 24.298 }],
    ['trailing NUL bytes', `$IIHDT,123.4,T*2A\r\n\u0000\u0000\u0000`, { Heading: 123.4 }],
    ['a later sentence replaces an earlier value, an absent one does not', '$IIHDT,100,T*00\r\n$IIVHW,110,T,,M,,N,,K*00\r\n$IIHDT,,T*00', {
      Heading: 110,
    }],
  ])('%s', (_, text, expected) => {
    const result = records(text);
    expect(Object.keys(result).sort()).toEqual(Object.keys(expected).sort());
    for (const [column, value] of Object.entries(expected)) expect(result[column]).toBeCloseTo(value, 6);
  });

});

describe('NMEAParser header/value pair', () => {
  it('names values by the last header of the sender', () => {
    const parser = new NMEAParser();
    expect(parse(parser, '$FRLSV,0,7.1,3*00').records).toEqual({});
    expect(parse(parser, '$FRLSN,0,BS,Foo*00').records).toEqual({});
    expect(parse(parser, '$FRLSV,0,7.1,3*00').records).toEqual({ BoatSpeed: 7.1, Foo: 3 });
    // Empty values and values beyond the names give nothing; garbage is kept as NaN.
    const partial = parse(parser, '$FRLSV,0,,abc,99*00').records;
    expect(Object.keys(partial)).toEqual(['Foo']);
    expect(partial.Foo).toBeNaN();
    // A new header replaces the old one; names without values give nothing.
    parse(parser, '$FRLSN,0,Pitch1,Roll1,Hdg,RakeDeg,FsyPressPounds,constructor*00');
    expect(parse(parser, '$FRLSV,0,-1.2,15.5,201,2.5*00').records).toEqual({ Trim: -1.2, Heel: 15.5, Heading: 201, Rake: 2.5 });
    expect(parse(parser, '$FRLSV,0,,,,,1500,4*00').records).toEqual({ ForestayPounds: 1500, constructor: 4 });
  });

  it('is kept per parser', () => {
    const first = new NMEAParser();
    parse(first, '$FRLSN,0,BS*00');
    expect(parse(new NMEAParser(), '$FRLSV,0,7.1*00').records).toEqual({});
    expect(parse(first, '$FRLSV,0,7.1*00').records).toEqual({ BoatSpeed: 7.1 });
  });

  it('reads a header and its values from one datagram', () => {
    expect(records('$FRLSN,0,TWS,TWD*00\r\n$FRLSV,0,14.5,272*00')).toEqual({ TWS: 14.5, TWD: 272 });
  });
});
