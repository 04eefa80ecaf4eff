import type { FeatureCollection } from 'geojson';
import type { DataChange } from './useGeoJsonLayers';
import type { TrackFeature } from './trackFeatures';
import type { TrackState } from './trackUpdates';

/**
 * How far past the window's start a segment must begin to be settled. Settled segments stay in
 * their source until the window's start reaches the first of them, so this is also about how often
 * the settled source changes.
 */
export const SETTLE_AFTER_MS = 120_000;

/** One source's share of a track: its segments, and the change from the collection it had before. */
export interface TrackPart {
  readonly collection: FeatureCollection;
  readonly change?: DataChange;
}

/**
 * A track drawn from three sources, oldest below: the head (the segments the sliding window's
 * start cuts), the settled middle, and the tail (the newest segments, which new rows continue).
 * The renderer re-tiles a whole source whenever any of its segments changes, so the long middle
 * sits in a source that changes only every `SETTLE_AFTER_MS` or so, while each update changes the
 * two short ends.
 */
export interface TrackParts {
  readonly head: TrackPart;
  readonly settled: TrackPart;
  readonly tail: TrackPart;
}

const EMPTY_PART: TrackPart = { collection: { type: 'FeatureCollection', features: [] } };

function idsOf(part: TrackPart): Set<string | number> {
  return new Set(part.collection.features.flatMap((feature) => (feature.id === undefined ? [] : [feature.id])));
}

/** The part holding `features`, the same one as `previous` when they are the same segments. */
function partOf(previous: TrackPart, features: readonly TrackFeature[]): TrackPart {
  const before = idsOf(previous);
  const now = new Set(features.map((feature) => feature.id));
  if (before.size === now.size && [...now].every((id) => id !== undefined && before.has(id))) return previous;
  const collection: FeatureCollection = { type: 'FeatureCollection', features: [...features] };
  const remove = [...before].filter((id) => !now.has(id));
  const add = features.filter((feature) => feature.id === undefined || !before.has(feature.id));
  return { collection, change: { from: previous.collection, diff: { remove, add } } };
}

/**
 * The parts of `track`, continuing `previous`: the settled segments stay while every one of them
 * is still drawn as it was and the window's start has not reached them; otherwise the segments
 * (but the last, which new rows continue) that begin `SETTLE_AFTER_MS` or more after the window's
 * start become the settled ones.
 */
export function splitTrack(previous: TrackParts | undefined, track: TrackState): TrackParts {
  const { features } = track;
  const before = previous ?? { head: EMPTY_PART, settled: EMPTY_PART, tail: EMPTY_PART };
  const settledIds = idsOf(before.settled);
  const position = new Map(features.map((feature, i) => [feature.id, i]));
  const kept = [...settledIds].map((id) => position.get(id));
  let first: number;
  let end: number;
  if (settledIds.size > 0 && kept.every((i): i is number => i !== undefined && i > 0 && i < features.length - 1)) {
    first = Math.min(...kept);
    end = Math.max(...kept) + 1;
  } else {
    const from = track.input.range.start + SETTLE_AFTER_MS;
    first = features.findIndex((feature, i) => i > 0 && feature.properties.startTime >= from);
    end = features.length - 1;
    if (first < 0 || first >= end) first = end = features.length;
  }
  return {
    head: partOf(before.head, features.slice(0, first)),
    settled: partOf(before.settled, features.slice(first, end)),
    tail: partOf(before.tail, features.slice(end)),
  };
}
