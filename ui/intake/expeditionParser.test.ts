import { describe, expect, it } from 'vitest';
import createDebug from 'debug';
import { EXP_ID_TO_CSV_NAME, EXP_ID_TO_INTERNAL, EXP_ID_TO_VEYRA_NAME } from './expeditionChannels';
import { expeditionColumnName, ExpeditionParser, WINDOWS_FILETIME_TO_UNIX_MS } from './expeditionParser';

const encode = (text: string) => new TextEncoder().encode(text);
const at = (iso: string) => new Date(iso);
/** An Expedition message of the given (id, value) pairs. */
const message = (...pairs: (string | number)[]) => encode(`#0,${pairs.join(',')}*3A`);
const parse = (parser: ExpeditionParser, text: string | Uint8Array, received = at('2026-06-01T12:00:00.400Z')) =>
  parser.parseMessage(typeof text === 'string' ? encode(text) : text, received);

/** The older form's GPS time: whole days (unused) plus the UTC time of day as a fraction. */
const gpsDays = (iso: string) => 46000 + (Date.parse(iso) % 86_400_000) / 86_400_000;

describe('ExpeditionParser.isExpeditionFormat', () => {
  it.each([
    ['#0,1,6.5*3A', true],
    ['  #0,1,6.5*3A\r\n', true],
    ['\ufeff#0,1,6.5*3A', true],
    ['#anything at all*zz', true],
    ['#*00', true],
    ['#0,1,6.5', false],
    ['#0,1,6.5*3', false],
    ['$IIHDT,123.4,T*2A', false],
    ['0,1,6.5*3A', false],
    ['', false],
    ['\u0000\u0000', false],
  ])('%j → %s', (text, expected) => {
    expect(ExpeditionParser.isExpeditionFormat(encode(text))).toBe(expected);
  });
});

describe('ExpeditionParser.parseMessage values', () => {
  it.each([
    ['speed and apparent wind', message(1, 6.5, 2, -31), { BoatSpeed: 6.5, AWA: -31 }],
    ['distance to line in nautical miles → metres', message(84, 0.5), { DistanceToLine: 926 }],
    ['below line in nautical miles → metres', message(207, '0.01'), { BelowLine: 18.52 }],
    ['time to gun in days → seconds', message(204, 0.001), { TimeToGun: 86.4 }],
    ['time to line reaching unscaled in the older form', message(85, 12), { TimeToLineReaching: 12 }],
    ['position, course and targets', message(48, 59.4, 49, 10.7, 50, 182, 51, 7.25, 53, 42, 54, 6.8), {
      Lat: 59.4, Lon: 10.7, COG: 182, SOG: 7.25, TargetTWA: 42, TargetBoatSpeed: 6.8,
    }],
    ['short and internal names', message(17, 12.3, 27, 1.5, 146, 0, 8, -0.2), {
      Depth: 12.3, 'Load S': 1.5, 'GPS time': 0, ExDeltaTargBsp: -0.2,
    }],
    ['an unknown channel keeps its id', message(999, 4), { '999': 4 }],
    ['the later of two pairs of one column wins', message(53, 40, 237, 44), { TargetTWA: 44 }],
    ['blanks give 0, empty and garbage values are skipped', message(1, '  ', 2, '', 3, 'abc', 4, 'Infinity', 5, '12kn'), {
      BoatSpeed: 0,
    }],
    ['a value that overflows when scaled is skipped', message(84, '-1e306', 1, 6.5), { BoatSpeed: 6.5 }],
    ['exponent and hexadecimal forms', message(1, '6.5e0', 13, '0x10'), { BoatSpeed: 6.5, Heading: 16 }],
    ['a last id without a value is ignored', message(1, 6.5, 2), { BoatSpeed: 6.5 }],
    ['no pairs', '#0*3A', {}],
    ['a trailing blank line', '#0,5,12.1*3A\r\n', { TWS: 12.1 }],
    ['an id named after an object member is an ordinary column', message('constructor', 1, 'toString', 2), {
      constructor: 1,
      toString: 2,
    }],
  ])('%s', (_, input, expected) => {
    const result = parse(new ExpeditionParser(), input);
    expect(result.records).toEqual(expected);
    expect(result.sourceTimestamp).toBeUndefined();
  });

  it('stores "__proto__" as an own column without touching the prototype', () => {
    const { records } = parse(new ExpeditionParser(), message('__proto__', 3));
    expect(Object.keys(records)).toEqual(['__proto__']);
    expect(Object.getPrototypeOf(records)).toBe(Object.prototype);
  });
});

describe('Expedition channel tables', () => {
  it('name every id from 0 to 303 exactly once', () => {
    const ids = [EXP_ID_TO_VEYRA_NAME, EXP_ID_TO_CSV_NAME, EXP_ID_TO_INTERNAL].flatMap((t) => Object.keys(t).map(Number));
    expect(ids).toHaveLength(304);
    expect(new Set(ids)).toEqual(new Set(Array.from({ length: 304 }, (_, i) => i)));
    expect(Object.values(EXP_ID_TO_INTERNAL).every((name) => name.startsWith('Ex'))).toBe(true);
  });

  it.each([
    ['0', 'Utc'],
    ['1', 'BoatSpeed'],
    ['34', 'TimeToLayline_Stbd'],
    ['146', 'GPS time'],
    ['237', 'TargetTWA'],
    ['238', 'TargetBoatSpeed'],
    ['301', 'V1_Stbd'],
    ['303', 'ExStartTimeToStrbSimple'],
    ['304', '304'],
    ['01', '01'],
    [' 1', ' 1'],
  ])('id %j → %j', (id, name) => {
    expect(expeditionColumnName(id)).toBe(name);
  });
});

describe('ExpeditionParser version 3', () => {
  const v3Utc = (Date.parse('2026-06-01T12:00:00Z') + WINDOWS_FILETIME_TO_UNIX_MS) * 10000;

  it('switches to 100 ns factors with the first message whose "Utc" exceeds 1e12, and stays there', () => {
    const parser = new ExpeditionParser();
    expect(parse(parser, message(204, 0.001)).records).toEqual({ TimeToGun: 86.4 });
    expect(parse(parser, message(0, v3Utc, 204, 600000000, 85, 50000000)).records).toEqual({
      Utc: v3Utc,
      TimeToGun: 60,
      TimeToLineReaching: 5,
    });
    expect(parse(parser, message(0, 46000.5, 204, 600000000, 84, 1)).records).toEqual({
      Utc: 46000.5,
      TimeToGun: 60,
      DistanceToLine: 1852,
    });
  });

  it('also switches on a large "GPS time", whose date then gives the clock offset', () => {
    const parser = new ExpeditionParser();
    const received = at('2026-06-01T12:00:00.250Z');
    const gps = (received.getTime() - 250 + WINDOWS_FILETIME_TO_UNIX_MS) * 10000;
    const result = parse(parser, message(146, gps, 205, 123000000), received);
    expect(result.records).toEqual({ 'GPS time': gps, TimeToLine: expect.closeTo(12.3, 9) });
    expect(result.sourceTimestamp).toEqual(at('2026-06-01T12:00:00.000Z'));
  });

  it('ignores only the clock offset of a "GPS time" beyond representable dates', () => {
    const parser = new ExpeditionParser();
    const result = parse(parser, message(146, 1e300, 1, 6));
    expect(result.records).toEqual({ 'GPS time': 1e300, BoatSpeed: 6 });
    expect(result.sourceTimestamp).toBeUndefined();
  });
});

describe('ExpeditionParser clock offset', () => {
  it('places data at the receive time plus the GPS offset', () => {
    const result = parse(new ExpeditionParser(), message(146, 46000.5, 1, 6.5), at('2026-06-01T12:00:00.400Z'));
    expect(result.sourceTimestamp).toEqual(at('2026-06-01T12:00:00.000Z'));
    expect(result.records).toEqual({ 'GPS time': 46000.5, BoatSpeed: 6.5 });
  });

  it.each([
    ['GPS just before midnight, received just after', '2026-06-01T23:59:59.800Z', '2026-06-02T00:00:00.300Z'],
    ['GPS just after midnight, received just before', '2026-06-02T00:00:00.100Z', '2026-06-01T23:59:59.900Z'],
  ])('around midnight UTC: %s, the offset is almost a day and is discarded', (_, gpsIso, receivedIso) => {
    const parser = new ExpeditionParser();
    // An earlier offset of −250 ms is held; the midnight message keeps following it.
    parse(parser, message(146, gpsDays('2026-06-01T23:59:00.000Z')), at('2026-06-01T23:59:00.250Z'));
    const result = parse(parser, message(146, gpsDays(gpsIso), 1, 5), at(receivedIso));
    expect(result.records.BoatSpeed).toBe(5);
    expect(result.sourceTimestamp!.getTime()).toBe(Date.parse(receivedIso) - 250);
  });

  it('is absent while no offset was accepted', () => {
    const result = parse(new ExpeditionParser(), message(146, gpsDays('2026-06-01T11:00:00Z')), at('2026-06-01T12:00:00Z'));
    expect(result.sourceTimestamp).toBeUndefined();
  });

  it.each([
    ['absent', message(1, 6)],
    ['0', message(146, 0, 1, 6)],
    ['negative', message(146, -0.5, 1, 6)],
  ])('a "GPS time" that is %s contributes no offset, and later messages follow the held offsets', (_, input) => {
    const parser = new ExpeditionParser();
    expect(parse(parser, input).sourceTimestamp).toBeUndefined();
    parse(parser, message(146, gpsDays('2026-06-01T12:00:01Z')), at('2026-06-01T12:00:00Z'));
    const later = parse(parser, input, at('2026-06-01T12:00:05Z'));
    expect(later.sourceTimestamp).toEqual(at('2026-06-01T12:00:06Z'));
  });

  it('takes the median of the last ten accepted offsets', () => {
    const parser = new ExpeditionParser();
    const received = at('2026-06-01T12:00:00Z');
    const sendOffset = (offset: number) =>
      parse(parser, message(146, gpsDays(new Date(received.getTime() + offset).toISOString())), received);
    const held = (offset: number) => sendOffset(offset).sourceTimestamp!.getTime() - received.getTime();
    expect(held(10_000)).toBe(10_000);
    expect(held(100)).toBe(5050);
    for (let i = 2; i <= 8; i++) held(i * 100);
    // Ten offsets 10000, 100, ..., 900: the mean of the middle two, (500 + 600) / 2.
    expect(held(900)).toBe(550);
    // The eleventh forgets 10000: −1000, 100, ..., 900 gives (400 + 500) / 2.
    expect(held(-1000)).toBe(450);
    // An offset of 30 s or more is not taken; one just below is, and pushes out 100.
    expect(held(30_000)).toBe(450);
    expect(held(-30_000)).toBe(450);
    expect(held(29_999)).toBe(550);
  });
});

describe('ExpeditionParser debug lines', () => {
  it('writes the v3 switch and each offset decision to "iot-edge:expedition"', () => {
    const lines: string[] = [];
    const previousLog = createDebug.log;
    createDebug.enable('iot-edge:expedition');
    createDebug.log = (...args: unknown[]) => void lines.push(String(args[0]));
    try {
      const parser = new ExpeditionParser();
      parse(parser, message(146, 46000.5), at('2026-06-01T12:00:00.400Z'));
      parse(parser, message(146, 46000.25), at('2026-06-01T12:00:00.400Z'));
      parse(parser, message(0, 2e17));
    } finally {
      createDebug.disable();
      createDebug.log = previousLog;
    }
    expect(lines.map((line) => line.replace(/^.*iot-edge:expedition /, ''))).toEqual([
      expect.stringContaining(
        "Using Expedition 'GPS time' 2026-06-01T12:00:00.000Z instead of recorder 2026-06-01T12:00:00.400Z (-400 msec off)",
      ),
      expect.stringContaining(
        "Discarding Expedition 'GPS time' 2026-06-01T06:00:00.000Z, recorder 2026-06-01T12:00:00.400Z (-21600400 msec offset)",
      ),
      expect.stringContaining('Detected Expedition v3 format (100ns time units), switching factors'),
    ]);
  });
});
