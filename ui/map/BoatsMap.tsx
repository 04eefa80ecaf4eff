import { Marker, type Map as MapLibreMap } from 'maplibre-gl';
import type { Feature, FeatureCollection, Point, Polygon } from 'geojson';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getLocationFromBearing, type LatLon } from '../data/geo';
import type { InterpolationOptions } from '../data/interpolation';
import type { TimeRange, TimeSeries } from '../data/timeSeries';
import type { BoatInfo } from '../dashboard/types';
import { getBoatCenter, getBoatHeading, getBoatShape, getRecordedPosition, type BoatShape } from './boatGeometry';
import { boundsOfPoints, DEFAULT_BOUNDS, type LatLonBounds } from './camera';
import { BearingControl, MapModeSelect } from './MapControls';
import { MapCenteredBase } from './MapCenteredBase';
import { effectiveBearingType, mapBearingFor, offeredBearingTypes } from './mapBearing';
import { LABEL_FONT_STACK, THEME_COLORS, themeOfStyleUrl } from './mapStyles';
import { MapStyledBase, type StyledMap } from './MapStyledBase';
import { makeTestBandFeatures, type TrackFeature, type TrackStyle } from './trackFeatures';
import { TrackLegends } from './TrackLegends';
import { splitTrack, type TrackParts } from './trackParts';
import { updateTrack, type TrackState } from './trackUpdates';
import { computeTrackScales, groupColorLegends, groupWidthLegends, type BoatTrackScales } from './trackScales';
import { EMPTY_COLLECTION, useGeoJsonLayers, type GroupedLayer, type LayerSpec } from './useGeoJsonLayers';
import { useMapConfig } from './useMapConfig';

/** One boat as the map takes it. */
export interface MapBoat {
  readonly boat: BoatInfo;
  readonly color: string;
  readonly timeSeries: TimeSeries;
  /** Times at which the boat is drawn. */
  readonly times: readonly number[];
  readonly trackRange: TimeRange;
}

export interface BoatsMapProps {
  readonly width: number;
  readonly height: number;
  readonly styleUrl?: string;
  readonly boats: readonly MapBoat[];
  readonly interpolationOptions: InterpolationOptions;
  readonly testRanges: readonly TimeRange[];
  readonly visibleDuration: number;
}

/** Boats spanning this many pixels or fewer are drawn as indicators. */
export const OUTLINE_THRESHOLD_PX = 3;
const INDICATOR_SIZE = 20;
const BOAT_DOT_RADIUS = 5;
const TRACK_HOVER_PX = 10;
const INDICATOR_YELLOW = 'yellow';

/** A boat drawn at one time. */
interface BoatAtTime {
  readonly index: number;
  readonly name: string;
  readonly color: string;
  readonly nameColor: string;
  readonly center?: LatLon;
  readonly heading?: number;
  readonly shape?: BoatShape;
  readonly labelShape?: BoatShape;
  readonly labelCenter?: LatLon;
}

/** Boat length on screen: L metres north of the top-left pixel, projected back. */
function boatLengthPixels(map: MapLibreMap, length: number | undefined): number | undefined {
  if (length === undefined || !(length > 0)) return undefined;
  const topLeft = map.unproject([0, 0]);
  if (!Number.isFinite(topLeft.lat)) return undefined;
  const north = getLocationFromBearing(topLeft.lat, topLeft.lng, length, 0);
  const projected = map.project([north.lon, north.lat]);
  const distance = Math.hypot(projected.x, projected.y);
  return Number.isFinite(distance) ? distance : undefined;
}

/** The outline corner nearest a point 1000 m away at the map bearing + 120°: the one towards the screen's lower right. */
function labelPoint(boat: BoatAtTime, bearing: number | undefined): LatLon | undefined {
  const shape = boat.labelShape;
  if (!shape) return boat.labelCenter;
  if (bearing === undefined) return shape.stbdAftCorner;
  const reference = getLocationFromBearing(shape.center.lat, shape.center.lon, 1000, bearing + 120);
  const distance = (p: LatLon) => (p.lat - reference.lat) ** 2 + ((p.lon - reference.lon) * Math.cos((reference.lat * Math.PI) / 180)) ** 2;
  return [shape.bow, shape.stbdAftCorner, shape.portAftCorner].reduce((best, p) => (distance(p) < distance(best) ? p : best));
}

function outlineFeatures(boats: readonly BoatAtTime[]): FeatureCollection {
  const features: Feature<Polygon | Point>[] = boats.flatMap((boat): Feature<Polygon | Point>[] => {
    if (boat.shape) {
      const { bow, stbdAftCorner, portAftCorner } = boat.shape;
      const ring = [bow, stbdAftCorner, portAftCorner, bow].map((p) => [p.lon, p.lat]);
      return [{ type: 'Feature', properties: { color: boat.color }, geometry: { type: 'Polygon', coordinates: [ring] } }];
    }
    if (boat.center) return [{ type: 'Feature', properties: { color: boat.color }, geometry: { type: 'Point', coordinates: [boat.center.lon, boat.center.lat] } }];
    return [];
  });
  return { type: 'FeatureCollection', features };
}

const OUTLINE_LAYERS: readonly GroupedLayer[] = [
  { group: 'boat_shape_fill', layer: { type: 'fill', filter: ['==', ['geometry-type'], 'Polygon'], paint: { 'fill-color': ['get', 'color'] } } },
  {
    group: 'boat_shape_outline',
    layer: {
      type: 'line',
      filter: ['==', ['geometry-type'], 'Polygon'],
      layout: { 'line-join': 'round', 'line-cap': 'round' },
      paint: { 'line-color': 'black', 'line-width': 1 },
    },
  },
  { group: 'boat_shape_outline', layer: { type: 'circle', filter: ['==', ['geometry-type'], 'Point'], paint: { 'circle-radius': BOAT_DOT_RADIUS, 'circle-color': ['get', 'color'] } } },
];

const TRACK_LAYOUT = { 'line-join': 'round', 'line-cap': 'round' } as const;
const TRACK_PAINT = { 'line-color': ['get', 'color'], 'line-width': ['get', 'width'] } as const;
const TRACK_LAYERS: readonly GroupedLayer[] = [{ group: 'boat_track', layer: { type: 'line', layout: TRACK_LAYOUT, paint: TRACK_PAINT } as LayerSpec }];
const BAND_LAYERS: readonly GroupedLayer[] = [{ group: 'highlighted_time_range', layer: { type: 'line', layout: TRACK_LAYOUT, paint: TRACK_PAINT } as LayerSpec }];

function collection(features: readonly TrackFeature[]): FeatureCollection {
  return { type: 'FeatureCollection', features: [...features] };
}

/** One boat's track from three sources, so that an update re-tiles its short ends and not its long middle. */
function TrackLayer({ styled, parts, index, onLayers }: { styled: StyledMap; parts: TrackParts; index: number; onLayers: (index: number, ids: readonly string[]) => void }) {
  const head = useGeoJsonLayers(styled, TRACK_LAYERS, parts.head.collection, parts.head.change);
  const settled = useGeoJsonLayers(styled, TRACK_LAYERS, parts.settled.collection, parts.settled.change);
  const tail = useGeoJsonLayers(styled, TRACK_LAYERS, parts.tail.collection, parts.tail.change);
  useEffect(() => onLayers(index, [...head, ...settled, ...tail]), [index, head, settled, tail, onLayers]);
  return null;
}

function BandLayer({ styled, data }: { styled: StyledMap; data: FeatureCollection }) {
  useGeoJsonLayers(styled, BAND_LAYERS, data);
  return null;
}

function OutlineLayer({ styled, data }: { styled: StyledMap; data: FeatureCollection }) {
  useGeoJsonLayers(styled, OUTLINE_LAYERS, data);
  return null;
}

function NameLayer({ styled, data, halo }: { styled: StyledMap; data: FeatureCollection; halo: string }) {
  const layers = useMemo<readonly GroupedLayer[]>(
    () => [
      {
        group: 'boat_name',
        layer: {
          type: 'symbol',
          layout: {
            'text-field': ['get', 'name'],
            'text-font': LABEL_FONT_STACK,
            'text-size': 12,
            'text-justify': 'left',
            'text-variable-anchor': ['left', 'top-left', 'bottom-left'],
            'text-radial-offset': 0.3,
            'text-allow-overlap': true,
            'text-ignore-placement': true,
          },
          paint: { 'text-color': ['get', 'color'], 'text-halo-color': halo, 'text-halo-width': 1 },
        },
      },
    ],
    [halo],
  );
  useGeoJsonLayers(styled, layers, data);
  return null;
}

const TRIANGLE = 'M 5,0.4 9.7,10 0.2,10 z';

/** HTML markers pointing along each boat's heading relative to the map; a cross without a heading. */
function Indicators({ map, boats, bearing }: { map: MapLibreMap; boats: readonly BoatAtTime[]; bearing: number | undefined }) {
  const markers = useRef(new Map<number, Marker>());
  // Markers belong to one map: a new map, like unmounting, removes every marker of the old one.
  useEffect(() => {
    const owned = new Map<number, Marker>();
    markers.current = owned;
    return () => {
      for (const marker of owned.values()) marker.remove();
      owned.clear();
    };
  }, [map]);
  useEffect(() => {
    const seen = new Set<number>();
    for (const boat of boats) {
      if (!boat.center) continue;
      seen.add(boat.index);
      let marker = markers.current.get(boat.index);
      if (!marker) {
        const element = document.createElement('div');
        element.className = 'veyra-boat-indicator';
        element.style.width = element.style.height = `${INDICATOR_SIZE}px`;
        marker = new Marker({ element }).setLngLat([boat.center.lon, boat.center.lat]).addTo(map);
        markers.current.set(boat.index, marker);
      }
      marker.setLngLat([boat.center.lon, boat.center.lat]);
      const rotation = boat.heading !== undefined && bearing !== undefined ? ((((boat.heading - bearing) % 360) + 540) % 360) - 180 : undefined;
      marker.getElement().innerHTML =
        rotation === undefined
          ? `<svg width="${INDICATOR_SIZE}" height="${INDICATOR_SIZE}" viewBox="0 0 10 10"><path d="M5 1V9M1 5H9" stroke="${boat.color}" stroke-width="2"/></svg>`
          : `<svg width="${INDICATOR_SIZE}" height="${INDICATOR_SIZE}" viewBox="0 0 10 10" style="transform: rotate(${rotation}deg)"><path d="${TRIANGLE}" fill="${boat.color}" stroke="black" stroke-width="0.5" stroke-linejoin="round"/></svg>`;
      marker.getElement().dataset.boat = boat.name;
    }
    for (const [index, marker] of markers.current) {
      if (seen.has(index)) continue;
      marker.remove();
      markers.current.delete(index);
    }
  }, [map, boats, bearing]);
  return null;
}

/** Says on the map element how the boats are drawn and how many track segments there are (for tests and diagnosis). */
function DrawingMark({ drawing, trackSegments }: { drawing: string; trackSegments: number }) {
  return <span className="veyra-map-drawing" data-boats={drawing} data-track-segments={trackSegments} hidden />;
}

/** Cursor: "move" while dragging, "crosshair" near a track, otherwise "grab". */
function usePointer(map: MapLibreMap, trackLayerIds: () => readonly string[]) {
  useEffect(() => {
    const canvas = map.getCanvas();
    let dragging = false;
    canvas.style.cursor = 'grab';
    const onMove = (event: { point: { x: number; y: number } }) => {
      if (dragging) return;
      const layers = trackLayerIds().filter((id) => map.getLayer(id));
      const { x, y } = event.point;
      const near =
        layers.length > 0 &&
        map.queryRenderedFeatures(
          [
            [x - TRACK_HOVER_PX, y - TRACK_HOVER_PX],
            [x + TRACK_HOVER_PX, y + TRACK_HOVER_PX],
          ],
          { layers: [...layers] },
        ).length > 0;
      canvas.style.cursor = near ? 'crosshair' : 'grab';
    };
    const onDragStart = () => {
      dragging = true;
      canvas.style.cursor = 'move';
    };
    const onDragEnd = () => {
      dragging = false;
      canvas.style.cursor = 'grab';
    };
    map.on('mousemove', onMove);
    map.on('dragstart', onDragStart);
    map.on('dragend', onDragEnd);
    return () => {
      map.off('mousemove', onMove);
      map.off('dragstart', onDragStart);
      map.off('dragend', onDragEnd);
    };
  }, [map, trackLayerIds]);
}

interface MapContentProps {
  readonly styled: StyledMap;
  readonly boats: readonly MapBoat[];
  readonly boatsAtTime: readonly BoatAtTime[];
  readonly tracks: readonly TrackState[];
  readonly trackParts: readonly TrackParts[];
  readonly bands: FeatureCollection | undefined;
  readonly bounds: LatLonBounds;
  readonly bearing: number;
  readonly width: number;
  readonly height: number;
  readonly halo: string;
}

/** Everything drawn on the map once its style has loaded. */
function MapContent({ styled, boatsAtTime, tracks, trackParts, bands, bounds, bearing, width, height, halo, boats }: MapContentProps) {
  const { map } = styled;
  const [, setZoomTick] = useState(0);
  useEffect(() => {
    const onZoom = () => setZoomTick((t) => t + 1);
    map.on('zoomend', onZoom);
    map.on('resize', onZoom);
    return () => {
      map.off('zoomend', onZoom);
      map.off('resize', onZoom);
    };
  }, [map]);

  const trackIds = useRef(new Map<number, readonly string[]>());
  const trackLayerIds = useCallback(() => [...trackIds.current.values()].flat(), []);
  const handleTrackLayers = useCallback((index: number, ids: readonly string[]) => void trackIds.current.set(index, ids), []);
  usePointer(map, trackLayerIds);

  const firstLength = boats.find((b) => b.boat.boatLength !== undefined && b.boat.boatLength > 0)?.boat.boatLength;
  const lengthPx = boatLengthPixels(map, firstLength);
  const asOutlines = lengthPx !== undefined && lengthPx > OUTLINE_THRESHOLD_PX;
  const outlines = useMemo(() => (asOutlines ? outlineFeatures(boatsAtTime) : EMPTY_COLLECTION), [asOutlines, boatsAtTime]);
  const names = useMemo<FeatureCollection>(
    () => ({
      type: 'FeatureCollection',
      features: boatsAtTime.flatMap((boat) => {
        const point = labelPoint(boat, bearing);
        if (!point || boat.name === '') return [];
        return [{ type: 'Feature' as const, properties: { name: boat.name, color: boat.nameColor }, geometry: { type: 'Point' as const, coordinates: [point.lon, point.lat] } }];
      }),
    }),
    [boatsAtTime, bearing],
  );

  return (
    <>
      {bands && <BandLayer styled={styled} data={bands} />}
      {trackParts.map((parts, i) => (
        <TrackLayer key={i} styled={styled} parts={parts} index={i} onLayers={handleTrackLayers} />
      ))}
      <OutlineLayer styled={styled} data={outlines} />
      {!asOutlines && <Indicators map={map} boats={boatsAtTime} bearing={bearing} />}
      <DrawingMark drawing={asOutlines ? 'outlines' : 'indicators'} trackSegments={tracks.reduce((sum, track) => sum + track.features.length, 0)} />
      <NameLayer styled={styled} data={names} halo={halo} />
      {/* After the layers: the camera moves once their new data holds the frames, and is drawn with it. */}
      <MapCenteredBase map={map} bounds={bounds} bearing={bearing} width={width} height={height} />
    </>
  );
}

/** What the cell can say about boats it cannot draw. */
function missingNote(boats: readonly MapBoat[], drawn: readonly BoatAtTime[]): string | undefined {
  if (boats.length === 0) return 'No boat data';
  const without = boats.filter((_, i) => !drawn[i]?.center).map((b) => b.boat.name || b.boat.key);
  if (without.length === 0) return undefined;
  return `No position: ${without.join(', ')}`;
}

/** The map with boats, tracks, test bands, camera, controls and legends. */
export const BoatsMap = memo(function BoatsMap({ width, height, styleUrl, boats, interpolationOptions, testRanges, visibleDuration }: BoatsMapProps) {
  const main = boats[0];
  const mainColumns = useMemo(() => new Set(main?.timeSeries.columns ?? []), [main?.timeSeries.columns]);
  const { mapConfig, supportedModes, bearingType, setMode, setConfig, setBearingType } = useMapConfig(mainColumns);
  const theme = themeOfStyleUrl(styleUrl);

  const offered = offeredBearingTypes(main?.timeSeries);
  const effectiveType = effectiveBearingType(bearingType, offered);
  const bearing = mapBearingFor(effectiveType, main?.timeSeries, main?.trackRange);

  const scales: BoatTrackScales[] = useMemo(() => computeTrackScales(boats, mapConfig), [boats, mapConfig]);

  const limit = interpolationOptions.limit;
  const boatsAtTime = useMemo(
    () =>
      boats.map((entry, index): BoatAtTime => {
        const time = entry.times[0];
        const cursor = time === undefined ? undefined : entry.timeSeries.getCursor(time, interpolationOptions);
        const labelCursor = time === undefined ? undefined : entry.timeSeries.getCursor(time, { ...interpolationOptions, limit: limit === undefined ? undefined : limit * 5 });
        const yellow = scales[index]?.usesDataColorScale === true;
        return {
          index,
          name: entry.boat.name,
          color: yellow ? INDICATOR_YELLOW : entry.color,
          nameColor: entry.color,
          center: cursor && getBoatCenter(cursor, entry.boat, { allowAnyCoordinate: true }),
          heading: cursor && getBoatHeading(cursor),
          shape: cursor && getBoatShape(cursor, entry.boat),
          labelShape: labelCursor && getBoatShape(labelCursor, entry.boat),
          labelCenter: labelCursor && getBoatCenter(labelCursor, entry.boat, { allowAnyCoordinate: true }),
        };
      }),
    [boats, interpolationOptions, limit, scales],
  );

  // Each redraw continues the tracks of the last one: only what changed goes to the renderer.
  const drawnTracks = useRef<readonly (TrackState | undefined)[]>([]);
  const tracks = useMemo(() => {
    const next = boats.map((entry, i) => {
      const scale = scales[i];
      const style: TrackStyle = scale?.trackStyle ?? { color: entry.color, width: 1 };
      const { key, boatLength, gpsOffset } = entry.boat;
      const styleKey = JSON.stringify([scale?.styleKey ?? entry.color, key, boatLength, gpsOffset]);
      const position = (cursor: Parameters<typeof getRecordedPosition>[0]) => getBoatCenter(cursor, entry.boat, { allowAnyCoordinate: true });
      return updateTrack(drawnTracks.current[i], { series: entry.timeSeries, range: entry.trackRange, options: interpolationOptions, position, style, styleKey });
    });
    drawnTracks.current = next;
    return next;
  }, [boats, scales, interpolationOptions]);
  const drawnParts = useRef<readonly (TrackParts | undefined)[]>([]);
  const trackParts = useMemo(() => {
    const next = tracks.map((track, i) => splitTrack(drawnParts.current[i], track));
    drawnParts.current = next;
    return next;
  }, [tracks]);

  const bands = useMemo(() => {
    if (testRanges.length === 0) return undefined;
    const features = boats.flatMap((entry) => testRanges.flatMap((range) => makeTestBandFeatures(entry.timeSeries, range, visibleDuration, getRecordedPosition)));
    return collection(features);
  }, [boats, testRanges, visibleDuration]);

  const bounds = useMemo(() => boundsOfInterest(boats, interpolationOptions), [boats, interpolationOptions]);

  const colors = boats.map((b) => b.color);
  const colorLegends = groupColorLegends(scales, colors);
  const widthLegends = groupWidthLegends(scales, colors);
  const columnsOf = useCallback((i: number) => new Set(boats[i]?.timeSeries.columns ?? []), [boats]);
  const note = missingNote(boats, boatsAtTime);

  return (
    <div className="veyra-boats-map" style={{ width, height }}>
      <MapStyledBase width={width} height={height} styleUrl={styleUrl}>
        {(styled) => (
          <MapContent
            styled={styled}
            boats={boats}
            boatsAtTime={boatsAtTime}
            tracks={tracks}
            trackParts={trackParts}
            bands={bands}
            bounds={bounds}
            bearing={bearing}
            width={width}
            height={height}
            halo={THEME_COLORS[theme].boatNameHalo}
          />
        )}
      </MapStyledBase>
      <div className="veyra-map-controls-left">
        <BearingControl bearing={bearing} bearingType={effectiveType} offered={offered} onChange={setBearingType} />
        <MapModeSelect modes={supportedModes} mode={mapConfig.mode} onChange={setMode} />
      </div>
      <div className="veyra-map-controls-right">
        <TrackLegends
          colorLegends={colorLegends}
          widthLegends={widthLegends}
          config={mapConfig}
          columnsOf={columnsOf}
          textColor={THEME_COLORS[theme].legendText}
          onConfigChange={setConfig}
        />
      </div>
      {note && <div className="veyra-map-note">{note}</div>}
    </div>
  );
});

/**
 * What the camera keeps in view: each boat's centre at its first time (ten times the limit), or
 * when none has one, every centre column value in the track ranges, or the default bounds.
 */
export function boundsOfInterest(boats: readonly MapBoat[], interpolationOptions: InterpolationOptions): LatLonBounds {
  if (boats.length === 0) return DEFAULT_BOUNDS;
  const limit = interpolationOptions.limit;
  const options = { ...interpolationOptions, limit: limit === undefined ? undefined : limit * 10 };
  const centres = boats.flatMap((entry) => {
    const time = entry.times[0];
    const cursor = time === undefined ? undefined : entry.timeSeries.getCursor(time, options);
    const center = cursor && getBoatCenter(cursor, entry.boat, { allowAnyCoordinate: true });
    return center ? [center] : [];
  });
  if (centres.length > 0) return boundsOfPoints(centres) ?? DEFAULT_BOUNDS;
  const recorded = boats.flatMap((entry) => {
    const lats = entry.timeSeries.getColumnValues('LatCenter', entry.trackRange);
    const lons = entry.timeSeries.getColumnValues('LonCenter', entry.trackRange);
    return lats.flatMap((lat, i) => {
      const lon = lons[i];
      return lat !== undefined && lon !== undefined && Number.isFinite(lat) && Number.isFinite(lon) ? [{ lat, lon }] : [];
    });
  });
  return boundsOfPoints(recorded) ?? DEFAULT_BOUNDS;
}
