import { describe, expect, it } from 'vitest';
import { TimeSeriesRows } from '../data/timeSeries';
import {
  calculateDistanceGainLoss,
  calculateGainLoss,
  calculateTestGainLosses,
  prepareInput,
  type GainLossInput,
  type GainLossResult,
} from './gainLoss';
import { boat, E, KIEL, local, S, VISIBLE, type Sailing } from './gainLossFixture';
import type { LiveBoatEntry } from './types';

function gains(main: Sailing, reference: Sailing): GainLossResult {
  const test = { start: S, end: E };
  return calculateGainLoss([prepareInput(boat('main', main), test, VISIBLE), prepareInput(boat('ref', reference), test, VISIBLE)]);
}

const COS40 = Math.cos((40 * Math.PI) / 180);
const SIN40 = Math.sin((40 * Math.PI) / 180);
const COS10 = Math.cos((10 * Math.PI) / 180);
const SIN10 = Math.sin((10 * Math.PI) / 180);

describe('calculateGainLoss against hand-worked geometry', () => {
  // Upwind on starboard: heading north, wind from 40°, so windward is east and VMG towards 40°.
  const beat = { heading: 0, twd: 40, twa: 40 };
  // Downwind on port: heading 170°, wind from north (TWA −170), so leeward is west (260°) and VMG south.
  const run = { heading: 170, twd: 0, twa: -170 };
  it.each<[string, Sailing, Sailing, number, number, number]>([
    // name, main boat, reference boat, forward, windward (leeward downwind), VMG gain in metres
    ['10 m behind, then 25 m ahead', { ...beat, from: [-10, 0], to: [125, 0] }, { ...beat, from: [0, 0], to: [100, 0] }, 35, 0, 35 * COS40],
    ['10 m ahead, then 25 m ahead', { ...beat, from: [10, 0], to: [125, 0] }, { ...beat, from: [0, 0], to: [100, 0] }, 15, 0, 15 * COS40],
    ['abeam, then 20 m to windward', { ...beat, from: [0, 30], to: [100, 50] }, { ...beat, from: [0, 30], to: [100, 30] }, 0, 20, 20 * SIN40],
    ['level, then 8 m astern and 5 m to leeward', { ...beat, from: [0, 0], to: [92, -5] }, { ...beat, from: [0, 0], to: [100, 0] }, -8, -5, -8 * COS40 - 5 * SIN40],
    [
      'downwind: 12 m ahead and 6 m to leeward',
      { ...run, from: [0, 0], to: [-112 * COS10 - 6 * SIN10, 112 * SIN10 - 6 * COS10] },
      { ...run, from: [0, 0], to: [-100 * COS10, 100 * SIN10] },
      12,
      6,
      12 * COS10 + 6 * SIN10,
    ],
  ])('%s', (_name, main, reference, forward, windward, vmg) => {
    const { boats } = gains(main, reference);
    expect(boats[0]!.forwardGain).toBeCloseTo(forward, 2);
    expect(boats[0]!.windwardGain).toBeCloseTo(windward, 2);
    expect(boats[0]!.vmgGain).toBeCloseTo(vmg, 2);
    // The reference boat measured against itself.
    expect(boats[1]).toMatchObject({ forwardGain: 0, windwardGain: 0, vmgGain: 0 });
  });

  it('measures across the 180° meridian', () => {
    // Sailing east on starboard (wind from 130°), starting astride the meridian (3 m east of the origin).
    const origin = { lat: -17.5, lon: 179.99997 };
    const reach = { heading: 90, twd: 130, twa: 40, origin };
    const { boats, bearings } = gains({ ...reach, from: [0, -5], to: [0, 130] }, { ...reach, from: [0, 5], to: [0, 105] });
    expect(local(0, -5, origin).lon).toBeGreaterThan(179.9999);
    expect(local(0, 5, origin).lon).toBeLessThan(-179.9999);
    expect(bearings.startHeading).toBeCloseTo(90, 6);
    expect(boats[0]!.forwardGain).toBeCloseTo(35, 2);
    expect(boats[0]!.windwardGain).toBeCloseTo(0, 2);
    expect(boats[0]!.vmgGain).toBeCloseTo(35 * COS40, 2);
  });

  it('gives finite values or none, never NaN, for boats at the pole', () => {
    const pole = { lat: 90, lon: 0 };
    const { boats } = gains({ heading: 0, twd: 40, twa: 40, origin: pole, from: [-10, 0], to: [-10, 0] }, { heading: 0, twd: 40, twa: 40, origin: pole, from: [0, 0], to: [0, 0] });
    for (const value of [boats[0]!.forwardGain, boats[0]!.windwardGain, boats[0]!.vmgGain]) {
      expect(value === undefined || Number.isFinite(value)).toBe(true);
    }
  });
});

/** Equal directions: the same bearing up to whole turns. */
function expectBearing(actual: number | undefined, expected: number | undefined) {
  if (expected === undefined) expect(actual).toBeUndefined();
  else expect((((actual! - expected) % 360) + 540) % 360 - 180).toBeCloseTo(0, 6);
}

describe('bearings: upwind or downwind, port or starboard', () => {
  const input = (startHeading: number | undefined, startTwa: number | undefined, endTwa: number | undefined, twd = 0): GainLossInput => ({
    start: S,
    end: E,
    startPosition: KIEL,
    endPosition: KIEL,
    startHeading,
    endHeading: startHeading,
    startTwd: twd,
    endTwd: twd,
    startTwa,
    endTwa,
  });
  it.each<[string, GainLossInput[], { upwind: boolean; tack?: string; startHeading?: number; startUp?: number; startVmg: number }]>([
    ['upwind on starboard: windward to starboard', [input(320, 40, 40), input(320, 42, 38)], { upwind: true, tack: 'starboard', startHeading: 320, startUp: 50, startVmg: 0 }],
    ['upwind on port: windward to port', [input(40, -40, -40), input(40, -40, -40)], { upwind: true, tack: 'port', startHeading: 40, startUp: -50, startVmg: 0 }],
    ['downwind on port: leeward to starboard', [input(170, -170, -170), input(170, -170, -170)], { upwind: false, tack: 'port', startHeading: 170, startUp: 260, startVmg: 180 }],
    ['downwind on starboard: leeward to port', [input(190, 170, 170), input(190, 170, 170)], { upwind: false, tack: 'starboard', startHeading: 190, startUp: 100, startVmg: 180 }],
    ['TWA −40 and +35 stays upwind; mean −2.5 with a negative end is port', [input(0, -40, -30), input(0, 35, -30)], { upwind: true, tack: 'port', startHeading: 0, startUp: -90, startVmg: 0 }],
    ['a tack change during the test leaves the tack unknown', [input(0, 40, -40), input(0, 40, -40)], { upwind: true, startHeading: 0, startVmg: 0 }],
    ['TWA missing at the end leaves the tack unknown', [input(0, 40, undefined), input(0, 40, undefined)], { upwind: true, startHeading: 0, startVmg: 0 }],
    ['headings 350 and 5 average to 357.5', [input(350, 40, 40), input(5, 40, 40)], { upwind: true, tack: 'starboard', startHeading: 357.5, startUp: 87.5, startVmg: 0 }],
    ['headings 350 and 15 have no common heading', [input(350, 40, 40), input(15, 40, 40)], { upwind: true, tack: 'starboard', startVmg: 0 }],
    ['a missing heading is ignored', [input(undefined, 40, 40), input(20, 40, 40)], { upwind: true, tack: 'starboard', startHeading: 20, startUp: 110, startVmg: 0 }],
  ])('%s', (_name, inputs, expected) => {
    const { bearings } = calculateGainLoss(inputs);
    expect(bearings.upwind).toBe(expected.upwind);
    expect(bearings.tack).toBe(expected.tack);
    expectBearing(bearings.startHeading, expected.startHeading);
    expectBearing(bearings.startUp, expected.startUp);
    expectBearing(bearings.startVmg, expected.startVmg);
  });

  it('gives VMG but no forward or windward gain without a common heading', () => {
    const { boats } = calculateGainLoss([input(350, 40, 40), input(15, 40, 40)]);
    expect(boats[0]).toMatchObject({ forwardGain: undefined, windwardGain: undefined, vmgGain: 0 });
  });

  it.each<[string, GainLossInput[], string]>([
    ['TWA −40 and −120', [input(0, -40, -40), input(0, -120, -120)], 'All boats must point consistently either upwind or downwind at start of test, but TWAs are -40, -120'],
    ['one TWA missing', [input(0, 100, 100), input(0, undefined, 20), input(0, 20, 20)], 'All boats must point consistently either upwind or downwind at start of test, but TWAs are 100, n/a, 20'],
    ['no TWA at the start', [input(0, undefined, 40), input(0, undefined, 40)], 'Missing TWA data from any boat at start of test'],
    ['no TWD at the start', [{ ...input(0, 40, 40), startTwd: undefined }, { ...input(0, 40, 40), startTwd: undefined }], 'Missing TWD data from any boat at start of test'],
    ['no TWD at the end', [{ ...input(0, 40, 40), endTwd: undefined }, { ...input(0, 40, 40), endTwd: undefined }], 'Missing TWD data from any boat at end of test'],
  ])('fails with %s', (_name, inputs, message) => {
    expect(() => calculateGainLoss(inputs)).toThrow(message);
  });
});

describe('prepareInput', () => {
  const beat = { heading: 0, twd: 40, twa: 40, from: [0, 0] as const, to: [100, 0] as const };
  it('averages heading and wind over the first and last ten seconds', () => {
    const input = prepareInput(boat('b', { ...beat, endTwa: -38, heading: 359 }), { start: S, end: E }, VISIBLE);
    for (const [key, value] of Object.entries({ startTwd: 40, endTwd: 40, startTwa: 40, endTwa: -38, startHeading: 359 })) {
      expect(input[key as keyof GainLossInput], key).toBeCloseTo(value, 9);
    }
    expect(input.startPosition.lat).toBeCloseTo(KIEL.lat, 9);
  });

  it('takes the course when there is no heading column', () => {
    expect(prepareInput(boat('b', { ...beat, heading: 12, headingColumn: 'COG' }), { start: S, end: E }, VISIBLE).startHeading).toBeCloseTo(12, 9);
  });

  it('places the bow ahead of the GPS position', () => {
    const input = prepareInput(boat('b', beat, 10, 0), { start: S, end: E }, VISIBLE);
    expect(input.startPosition.lat).toBeCloseTo(local(10, 0).lat, 9);
  });

  it('computes a test shorter than the averaging spans from the samples it has', () => {
    const input = prepareInput(boat('b', beat), { start: S, end: S + 4000 }, VISIBLE);
    expect([input.startTwd, input.endTwd, input.startTwa].map((v) => Math.round(v!))).toEqual([40, 40, 40]);
    expect(input.endPosition.lat).toBeCloseTo(local(100 * (4 / 120), 0).lat, 9);
  });

  it.each<[string, LiveBoatEntry, { start: number; end: number }, string]>([
    ['no series', { boat: { key: 'x', name: 'X' } }, { start: S, end: E }, 'No data'],
    ['a start before the data', boat('b', beat), { start: S - 60_000, end: E }, 'Could not determine position at start of test'],
    ['an end after the data', boat('b', { ...beat, until: E - 5000 }), { start: S, end: E }, 'Could not determine position at end of test'],
  ])('fails with %s', (_name, entry, test, message) => {
    expect(() => prepareInput(entry, test, VISIBLE)).toThrow(message);
  });

  it('reads no heading from NaN headings and still gives VMG', () => {
    const test = { start: S, end: E };
    const inputs = [boat('a', { ...beat, heading: Number.NaN, from: [-10, 0], to: [125, 0] }), boat('b', { ...beat, heading: Number.NaN })].map((b) =>
      prepareInput(b, test, VISIBLE),
    );
    expect(inputs[0]!.startHeading).toBeUndefined();
    const { boats } = calculateGainLoss(inputs);
    expect(boats[0]).toMatchObject({ forwardGain: undefined, windwardGain: undefined });
    expect(boats[0]!.vmgGain).toBeCloseTo(35 * COS40, 2);
  });
});

/** A boat with positions at the given times (seconds after S), sailing north at 1 m/s from `north0`. */
function positions(name: string, seconds: readonly number[], north0 = 0): LiveBoatEntry {
  const series = new TimeSeriesRows(
    seconds.map((s) => S + s * 1000),
    ['Lat', 'Lon', 'Heading', 'TWD', 'TWA'],
    seconds.map((s) => {
      const p = local(north0 + s, 0);
      return [p.lat, p.lon, 0, 40, 40];
    }),
  );
  return { boat: { key: name, name }, timeSeries: series };
}

describe('calculateDistanceGainLoss', () => {
  const seconds = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  it('uses the older of the latest positions, with the newer boat interpolated at it', () => {
    const main = positions('main', seconds(0, 100));
    const other = positions('other', seconds(0, 98), 30);
    const { commonTime, distances } = calculateDistanceGainLoss([main, other], S + 100_500, VISIBLE);
    expect(commonTime).toBe(S + 98_000);
    expect(distances[0]).toBe(0);
    expect(distances[1]).toBeCloseTo(30, 3);
  });

  it('has no distance for a boat whose latest position is two minutes old', () => {
    const { commonTime, distances } = calculateDistanceGainLoss([positions('main', seconds(0, 200)), positions('other', seconds(0, 80))], S + 200_000, VISIBLE);
    expect(commonTime).toBeUndefined();
    expect(distances).toEqual([undefined, undefined]);
  });

  it('has no distance for boats without positions', () => {
    const noPosition: LiveBoatEntry = { boat: { key: 'x', name: 'X' }, timeSeries: new TimeSeriesRows([S], ['TWS'], [[12]]) };
    expect(calculateDistanceGainLoss([positions('main', seconds(0, 10)), noPosition], S + 10_000, VISIBLE).distances).toEqual([undefined, undefined]);
    expect(calculateDistanceGainLoss([positions('main', [5]), positions('one point', [5], 40)], S + 10_000, VISIBLE).distances[1]).toBeCloseTo(40, 3);
  });
});

describe('calculateTestGainLosses', () => {
  const seconds = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

  it('lists the newest test first and ends a running test at the common time', () => {
    const boats = [positions('main', seconds(0, 100), -10), positions('ref', seconds(0, 98))];
    const tests = calculateTestGainLosses(boats, [{ start: S, end: S + 40_000 }, { start: S + 50_000 }], S + 98_000, S + 100_500, VISIBLE);
    expect(tests.map((t) => [t.start - S, t.end - S])).toEqual([
      [50_000, 98_000],
      [0, 40_000],
    ]);
    expect(tests.map((t) => t.error)).toEqual([undefined, undefined]);
    // Both sail north at the same speed 10 m apart: no gain.
    expect(tests[1]!.result!.boats[0]!.forwardGain).toBeCloseTo(0, 2);
  });

  it('keeps the finished tests when the reference boat stops sending', () => {
    const boats = [positions('main', seconds(0, 300)), positions('ref', seconds(0, 120))];
    const tests = calculateTestGainLosses(boats, [{ start: S, end: S + 60_000 }, { start: S + 100_000 }, { start: S + 200_000, end: S + 230_000 }], undefined, S + 300_000, VISIBLE);
    expect(tests.map((t) => t.error)).toEqual(['Could not determine position at start of test', 'Could not determine position at end of test', undefined]);
    expect(tests[2]!.result).toBeDefined();
  });

  it('shows a running test with auto-stop as without an end position until data past its end arrives', () => {
    const boats = [positions('main', seconds(0, 20)), positions('ref', seconds(0, 20))];
    const [test] = calculateTestGainLosses(boats, [{ start: S, end: S + 30_000 }], S + 20_000, S + 20_000, VISIBLE);
    expect(test!.error).toBe('Could not determine position at end of test');
  });
});
