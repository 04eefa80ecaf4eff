import { describe, expect, it } from 'vitest';
import type { Feature, FeatureCollection } from 'geojson';
import { InterpolationMode } from '../data/interpolation';
import { TimeSeriesRows, type TimeSeriesCursor } from '../data/timeSeries';
import { getRecordedPosition } from './boatGeometry';
import { SETTLE_AFTER_MS, splitTrack, type TrackPart, type TrackParts } from './trackParts';
import { updateTrack, type TrackInput, type TrackState } from './trackUpdates';

const T = Date.UTC(2024, 5, 1, 12);
const s = (seconds: number) => T + seconds * 1000;
const WINDOW = 600;

/** Half an hour at 1 Hz whose "v" column changes every 25 s, so that segments are cut every 25 s. */
const full = new TimeSeriesRows(
  Array.from({ length: 1801 }, (_, i) => s(i)),
  ['Lat', 'Lon', 'v'],
  Array.from({ length: 1801 }, (_, i) => [54 + i * 1e-5, 10 + Math.sin(i / 30) * 1e-4, Math.floor(i / 25) % 3]),
);
const options = { interpolationMode: InterpolationMode.Pad, limit: 30_000, allowExtrapolation: true };
const byValue = { color: (c: TimeSeriesCursor) => ['red', 'green', 'blue'][c.getColumnValue('v') ?? 0], width: 2 };

function input(end: number, start = end - WINDOW): TrackInput {
  const series = full.slice(0, full.findLastIndexLessThanEqual(s(end)) + 1);
  return { series, range: { start: s(start), end: s(end) }, options, position: getRecordedPosition, style: byValue, styleKey: 'by value' };
}

/** What a source holds after taking the part's change (or its whole collection). */
function taken(held: FeatureCollection, part: TrackPart): Feature[] {
  if (part.collection === held) return held.features;
  if (!part.change || part.change.from !== held) return part.collection.features;
  const byId = new Map(held.features.map((f) => [f.id, f]));
  for (const id of part.change.diff.remove ?? []) byId.delete(id);
  for (const f of part.change.diff.add ?? []) byId.set(f.id!, f);
  return part.collection.features.map((f) => byId.get(f.id)!);
}

describe('splitTrack', () => {
  it('draws every segment once, oldest first, and changes the settled middle only when the window reaches it', () => {
    let track: TrackState = updateTrack(undefined, input(WINDOW));
    let parts: TrackParts = splitTrack(undefined, track);
    let settledChanges = 0;
    let updates = 0;
    for (let end = WINDOW + 3; end <= 1800; end += 3) {
      const nextTrack = updateTrack(track, input(end));
      const next = splitTrack(parts, nextTrack);
      // Head, settled and tail in order are the track.
      expect([...next.head.collection.features, ...next.settled.collection.features, ...next.tail.collection.features]).toEqual(nextTrack.features);
      // Each source ends up with its part, from the change alone where it has one.
      for (const key of ['head', 'settled', 'tail'] as const) expect(taken(parts[key].collection, next[key])).toEqual(next[key].collection.features);
      if (next.settled !== parts.settled) settledChanges++;
      updates++;
      track = nextTrack;
      parts = next;
    }
    // The middle holds most of the window, and changes about once per SETTLE_AFTER_MS.
    expect(parts.settled.collection.features.length).toBeGreaterThan(parts.head.collection.features.length + parts.tail.collection.features.length);
    expect(settledChanges).toBeLessThanOrEqual(Math.ceil((1200 * 1000) / SETTLE_AFTER_MS) + 1);
    expect(settledChanges).toBeLessThan(updates / 10);
  });

  it.each<[string, () => [TrackState, TrackState]]>([
    ['a track made anew in another style', () => {
      const first = updateTrack(undefined, input(1200));
      return [first, updateTrack(first, { ...input(1203), style: { color: 'black', width: 1 }, styleKey: 'black' })];
    }],
    ['a window too short to settle anything', () => {
      const first = updateTrack(undefined, input(1200, 1200 - SETTLE_AFTER_MS / 1000));
      return [first, updateTrack(first, input(1203, 1203 - SETTLE_AFTER_MS / 1000))];
    }],
  ])('splits %s without losing or repeating a segment', (_name, make) => {
    const [first, second] = make();
    const parts = splitTrack(splitTrack(undefined, first), second);
    const all = [...parts.head.collection.features, ...parts.settled.collection.features, ...parts.tail.collection.features];
    expect(all).toEqual(second.features);
    expect(parts.tail.collection.features.length).toBeLessThanOrEqual(1);
  });
});
