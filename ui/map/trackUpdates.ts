import type { FeatureCollection } from 'geojson';
import type { GeoJSONSourceDiff } from 'maplibre-gl';
import type { LatLon } from '../data/geo';
import type { InterpolationOptions } from '../data/interpolation';
import type { TimeRange, TimeSeries, TimeSeriesCursor } from '../data/timeSeries';
import { makeTrackFeatures, type TrackFeature, type TrackStyle } from './trackFeatures';

/** What one boat's track is made of. `styleKey` names the style: equal keys colour every sample alike. */
export interface TrackInput {
  readonly series: TimeSeries;
  readonly range: TimeRange;
  readonly options: InterpolationOptions | undefined;
  readonly position: (cursor: TimeSeriesCursor) => LatLon | undefined;
  readonly style: TrackStyle;
  readonly styleKey: string;
}

/** A track's segments, each with an id of its own, and how they differ from the track before. */
export interface TrackState {
  readonly input: TrackInput;
  readonly features: readonly TrackFeature[];
  readonly collection: FeatureCollection;
  /** The change from `previous.collection` to `collection`; absent when the track was made anew. */
  readonly change?: { readonly from: FeatureCollection; readonly diff: GeoJSONSourceDiff };
  readonly nextId: number;
}

function sameOptions(a: InterpolationOptions | undefined, b: InterpolationOptions | undefined): boolean {
  return a === b || (a?.interpolationMode === b?.interpolationMode && a?.limit === b?.limit && a?.allowExtrapolation === b?.allowExtrapolation);
}

function withIds(features: readonly TrackFeature[], firstId: number): TrackFeature[] {
  return features.map((feature, i) => ({ ...feature, id: firstId + i }));
}

function anew(input: TrackInput, firstId: number): TrackState {
  const features = withIds(makeTrackFeatures(input.series, input.range, input.options, input.position, input.style), firstId);
  return { input, features, collection: { type: 'FeatureCollection', features }, nextId: firstId + features.length };
}

/**
 * The track for `input`, made from `previous` where the window only slid on over appended rows:
 * segments that closed before stay as they were (with their ids), the first one is cut again at the
 * new start, and the track is segmented again from the start of its last segment, which the new
 * rows continue. The result draws the same line in the same colours and widths as segmenting the
 * whole range anew; only where long segments of one style are cut may differ. Anything else (other
 * rows, style, options, a window that moved back) makes the track anew.
 */
export function updateTrack(previous: TrackState | undefined, input: TrackInput): TrackState {
  const firstId = previous?.nextId ?? 0;
  if (!previous) return anew(input, firstId);
  const before = previous.input;
  if (
    before.styleKey !== input.styleKey ||
    !sameOptions(before.options, input.options) ||
    input.range.start < before.range.start ||
    input.range.end < before.range.end ||
    !input.series.continues(before.series)
  ) {
    return anew(input, firstId);
  }
  const last = previous.features.at(-1);
  const kept = previous.features.slice(0, -1).filter((feature) => feature.properties.endTime > input.range.start);
  const first = kept[0];
  // A track of one segment, or one whose last segment now reaches back to the start, is made anew.
  if (!last || !first) return anew(input, firstId);
  const { series, range, options, position, style } = input;
  let nextId = firstId;
  const head = first.properties.startTime === range.start ? [] : withIds(makeTrackFeatures(series, { start: range.start, end: first.properties.endTime }, options, position, style), nextId);
  nextId += head.length;
  const middle = first.properties.startTime === range.start ? kept : kept.slice(1);
  const tail = withIds(makeTrackFeatures(series, { start: last.properties.startTime, end: range.end }, options, position, style), nextId);
  nextId += tail.length;
  const features = [...head, ...middle, ...tail];
  const keptIds = new Set(middle.map((feature) => feature.id));
  const remove = previous.features.flatMap((feature) => (feature.id !== undefined && !keptIds.has(feature.id) ? [feature.id] : []));
  const collection: FeatureCollection = { type: 'FeatureCollection', features };
  return { input, features, collection, change: { from: previous.collection, diff: { remove, add: [...head, ...tail] } }, nextId };
}
