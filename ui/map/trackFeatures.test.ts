import { describe, expect, it } from 'vitest';
import { InterpolationMode } from '../data/interpolation';
import { TimeSeriesRows, type TimeSeriesCursor } from '../data/timeSeries';
import { getRecordedPosition } from './boatGeometry';
import { makeTestBandFeatures, makeTrackFeatures, TEST_BAND_COLOR } from './trackFeatures';

const T = Date.UTC(2024, 5, 1, 12);
const s = (seconds: number) => T + seconds * 1000;

/** One row per second offset: Lat rising 1e-5 per second, Lon fixed, and a "v" column. */
function seriesAt(seconds: readonly number[], extra: (second: number) => Record<string, number | undefined> = () => ({})) {
  const rows = seconds.map((sec) => ({ Lat: 54 + sec * 1e-5, Lon: 10, ...extra(sec) }));
  const columns = [...new Set(rows.flatMap((r) => Object.keys(r)))];
  return new TimeSeriesRows(
    seconds.map(s),
    columns,
    rows.map((r) => columns.map((c) => (r as Record<string, number | undefined>)[c])),
  );
}

const range = (a: number, b: number) => ({ start: s(a), end: s(b) });
const secondsOf = (features: ReturnType<typeof makeTrackFeatures>) => features.map((f) => [(f.properties.startTime - T) / 1000, (f.properties.endTime - T) / 1000]);
const constant = { color: 'red', width: 2 };
const seq = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('makeTrackFeatures', () => {
  it('splits a steady 150 s track into segments of at most 60 s that share their end points', () => {
    const features = makeTrackFeatures(seriesAt(seq(0, 150)), range(0, 150), { limit: 30_000 }, getRecordedPosition, constant);
    expect(secondsOf(features)).toEqual([[0, 61], [61, 122], [122, 150]]);
    expect(features[0]!.geometry.coordinates.at(-1)).toEqual(features[1]!.geometry.coordinates[0]);
    expect(features.map((f) => f.properties.color)).toEqual(['red', 'red', 'red']);
  });

  it('gives one two-point segment per sample when the colour changes at every sample, in the colour of its first point', () => {
    const series = seriesAt(seq(0, 3), (sec) => ({ v: sec }));
    const color = (c: TimeSeriesCursor) => ['a', 'b', 'c', 'd'][c.getColumnValue('v')!];
    const features = makeTrackFeatures(series, range(0, 3), undefined, getRecordedPosition, { color, width: 1 });
    expect(features.map((f) => [f.properties.color, f.geometry.coordinates.length])).toEqual([['a', 2], ['b', 2], ['c', 2]]);
  });

  it.each<[string, number[], number | undefined, number[][]]>([
    ['a 40 s gap breaks a track with a 30 s limit', [...seq(0, 10), ...seq(50, 60)], 30_000, [[0, 10], [50, 60]]],
    ['a 20 s gap does not', [...seq(0, 10), ...seq(30, 40)], 30_000, [[0, 40]]],
    ['without a limit nothing breaks', [...seq(0, 10), ...seq(50, 55)], undefined, [[0, 55]]],
    ['a lone point after a gap is dropped', [...seq(0, 10), 50], 30_000, [[0, 10]]],
    ['a single sample gives no line', [5], 30_000, []],
  ])('%s', (_name, seconds, limit, expected) => {
    const series = seriesAt(seconds);
    expect(secondsOf(makeTrackFeatures(series, range(0, seconds.at(-1)!), { limit }, getRecordedPosition, constant))).toEqual(expected);
  });

  it('skips samples without a position, rounds widths and falls back to black and 1 px', () => {
    const series = new TimeSeriesRows([s(0), s(1), s(2), s(3)], ['Lat', 'Lon', 'w'], [
      [54, 10, 2.4],
      [undefined, undefined, 9],
      [54.001, 10, 2.2],
      [54.002, 10, undefined],
    ]);
    const features = makeTrackFeatures(series, range(0, 3), undefined, getRecordedPosition, { color: () => undefined, width: (c) => c.getColumnValue('w') });
    // The last point ends the 2 px segment; the 1 px one it starts has a single point and is dropped.
    expect(features.map((f) => [f.properties.color, f.properties.width, f.geometry.coordinates.length])).toEqual([['black', 2, 3]]);
  });

  it('starts and ends at interpolated cursors inside the samples', () => {
    const options = { interpolationMode: InterpolationMode.Linear, limit: 30_000 };
    const features = makeTrackFeatures(seriesAt(seq(0, 10)), { start: s(2.5), end: s(7.5) }, options, getRecordedPosition, constant);
    expect(secondsOf(features)).toEqual([[2.5, 7.5]]);
    expect(features[0]!.geometry.coordinates).toHaveLength(7);
    expect(features[0]!.geometry.coordinates[0]![1]).toBeCloseTo(54 + 2.5e-5, 9);
  });

  it('keeps a track across the 180° meridian continuous instead of spanning the globe', () => {
    const series = new TimeSeriesRows([s(0), s(1), s(2)], ['Lat', 'Lon'], [[0, 179.9999], [0, -179.9999], [0, -179.9997]]);
    const [feature] = makeTrackFeatures(series, range(0, 2), undefined, getRecordedPosition, constant);
    const lons = feature!.geometry.coordinates.map(([lon]) => lon);
    expect(lons[0]).toBeCloseTo(179.9999, 6);
    expect(lons[1]).toBeCloseTo(180.0001, 6);
    expect(lons[2]).toBeCloseTo(180.0003, 6);
  });

  it('gives nothing for an empty range or a range outside the data', () => {
    expect(makeTrackFeatures(seriesAt(seq(0, 10)), range(5, 4), undefined, getRecordedPosition, constant)).toEqual([]);
    expect(makeTrackFeatures(seriesAt(seq(0, 10)), range(20, 30), { limit: 1000 }, getRecordedPosition, constant)).toEqual([]);
  });
});

describe('makeTestBandFeatures', () => {
  it('draws a 15 px violet band over the test range on the recorded positions', () => {
    const band = makeTestBandFeatures(seriesAt(seq(0, 100)), range(10, 40), 60_000, getRecordedPosition);
    expect(secondsOf(band)).toEqual([[10, 40]]);
    expect(band[0]!.properties).toMatchObject({ color: TEST_BAND_COLOR, width: 15 });
  });
});
