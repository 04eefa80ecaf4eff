import type { AddLayerObject, GeoJSONSource, GeoJSONSourceDiff } from 'maplibre-gl';
import { useEffect, useRef } from 'react';
import type { FeatureCollection } from 'geojson';
import type { LayerGroupType, LayerWithoutId } from './layerOrdering';
import type { StyledMap } from './MapStyledBase';

/** A layer as the program describes it: the ordering gives its id and the hook its source. */
export type LayerSpec = AddLayerObject extends infer L ? (L extends unknown ? Omit<L, 'id' | 'source'> : never) : never;

export interface GroupedLayer {
  readonly group: LayerGroupType;
  readonly layer: LayerSpec;
}

export const EMPTY_COLLECTION: FeatureCollection = { type: 'FeatureCollection', features: [] };

/** How `data` differs from an earlier collection: the renderer then takes only the difference. */
export interface DataChange {
  readonly from: FeatureCollection;
  readonly diff: GeoJSONSourceDiff;
}

/**
 * One GeoJSON source with its layers, added once in their groups and updated in place: with the
 * `change` when the source holds exactly what it was made from, else with the whole `data`; frames
 * wait until the source has taken it in. Removed with the component. Returns the layer ids.
 */
export function useGeoJsonLayers({ map, ordering, frames }: StyledMap, layers: readonly GroupedLayer[], data: FeatureCollection, change?: DataChange): readonly string[] {
  const sourceId = useRef<string>(undefined);
  const layerIds = useRef<string[]>([]);
  const held = useRef<FeatureCollection>(undefined);

  useEffect(() => {
    const id = `source-${crypto.randomUUID()}`;
    // Positions are drawn as given: no simplification of the tracks.
    map.addSource(id, { type: 'geojson', data: EMPTY_COLLECTION, tolerance: 0 });
    sourceId.current = id;
    held.current = EMPTY_COLLECTION;
    layerIds.current = layers.map(({ group, layer }) => ordering.addLayer(group, { ...layer, source: id } as LayerWithoutId));
    return () => {
      // The map may already be gone when the whole cell closes.
      if (!map.style) return;
      for (const layerId of layerIds.current) ordering.removeLayer(layerId);
      map.removeSource(id);
      sourceId.current = undefined;
      held.current = undefined;
      layerIds.current = [];
    };
    // Layers are fixed for the life of the component.
  }, [map, ordering]);

  useEffect(() => {
    const id = sourceId.current;
    const source = id === undefined ? undefined : (map.getSource(id) as GeoJSONSource | undefined);
    if (!source || held.current === data) return;
    if (change && change.from === held.current) void source.updateData(change.diff);
    else void source.setData(data);
    held.current = data;
    frames.hold(source.id);
  }, [map, frames, data, change]);

  return layerIds.current;
}
