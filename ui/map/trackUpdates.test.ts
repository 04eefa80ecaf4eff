import { describe, expect, it } from 'vitest';
import type { Feature } from 'geojson';
import { InterpolationMode } from '../data/interpolation';
import { TimeSeriesRows, type TimeSeriesCursor } from '../data/timeSeries';
import { getRecordedPosition } from './boatGeometry';
import { makeTrackFeatures, type TrackFeature } from './trackFeatures';
import { updateTrack, type TrackInput, type TrackState } from './trackUpdates';

const T = Date.UTC(2024, 5, 1, 12);
const s = (seconds: number) => T + seconds * 1000;

/** Ten minutes at 1 Hz, a 40 s gap at 300 s, a "v" column whose value changes every 25 s. */
function fullSeries(): TimeSeriesRows {
  const seconds = Array.from({ length: 601 }, (_, i) => i).filter((sec) => sec < 300 || sec > 340);
  return new TimeSeriesRows(
    seconds.map(s),
    ['Lat', 'Lon', 'v'],
    seconds.map((sec) => [54 + sec * 1e-5, 10 + Math.sin(sec / 30) * 1e-4, Math.floor(sec / 25) % 3]),
  );
}

const options = { interpolationMode: InterpolationMode.Pad, limit: 30_000, allowExtrapolation: true };
const byValue = { color: (c: TimeSeriesCursor) => ['red', 'green', 'blue'][c.getColumnValue('v') ?? 0], width: 2 };

function input(series: TimeSeriesRows, start: number, end: number, style: TrackInput['style'] = byValue, styleKey = 'by value'): TrackInput {
  return { series, range: { start: s(start), end: s(end) }, options, position: getRecordedPosition, style, styleKey };
}

/** What is drawn: every line piece between two points with its colour and width, wherever the segments are cut. */
function pieces(features: readonly TrackFeature[]): string[] {
  return features
    .flatMap((f) =>
      f.geometry.coordinates.slice(1).map((to, i) => {
        const from = f.geometry.coordinates[i]!;
        return [...from, ...to].map((v) => v.toFixed(9)).join(',') + ` ${f.properties.color} ${f.properties.width}`;
      }),
    )
    .sort();
}

/** The previous collection with the change applied, in the order of the new features. */
function applied(previous: TrackState, next: TrackState): Feature[] {
  const { remove = [], add = [] } = next.change!.diff;
  const held = new Map(previous.collection.features.map((f) => [f.id, f]));
  for (const id of remove) held.delete(id);
  for (const f of add) held.set(f.id!, f);
  return next.features.map((f) => held.get(f.id)!);
}

describe('updateTrack', () => {
  it('draws what segmenting anew draws while the window slides over appended rows, handing on only the change', () => {
    const full = fullSeries();
    let state = updateTrack(undefined, input(full.slice(0, 121), 0, 120));
    let incremental = 0;
    for (let end = 127; end <= 600; end += 7) {
      const series = full.slice(0, full.findLastIndexLessThanEqual(s(end)) + 1);
      const next = updateTrack(state, input(series, end - 120, end));
      const anew = makeTrackFeatures(series, { start: s(end - 120), end: s(end) }, options, getRecordedPosition, byValue);
      expect(pieces(next.features)).toEqual(pieces(anew));
      if (next.change) {
        incremental++;
        expect(applied(state, next)).toEqual(next.features);
        // Only the cut start and the continued end change.
        expect(next.change.diff.add!.length).toBeLessThan(next.features.length);
      }
      expect(new Set(next.features.map((f) => f.id)).size).toBe(next.features.length);
      state = next;
    }
    expect(incremental).toBeGreaterThan(50);
  });

  it.each<[string, (series: TimeSeriesRows, state: TrackState) => TrackInput]>([
    ['another style', (series) => input(series, 10, 130, { color: 'black', width: 1 }, 'black')],
    ['a window that moved back', (series) => input(series, 5, 125)],
    ['rows that do not continue the last ones', () => input(fullSeries(), 10, 130)],
  ])('makes the track anew for %s', (_name, next) => {
    const full = fullSeries();
    const series = full.slice(0, 131);
    const state = updateTrack(undefined, input(series, 8, 128));
    const result = updateTrack(state, next(series, state));
    expect(result.change).toBeUndefined();
    expect(pieces(result.features)).toEqual(pieces(makeTrackFeatures(result.input.series, result.input.range, options, getRecordedPosition, result.input.style)));
    // Ids are never reused, so a source that missed this state cannot mix old and new segments.
    expect(Math.min(...result.features.map((f) => f.id as number))).toBeGreaterThanOrEqual(state.nextId);
  });
});
