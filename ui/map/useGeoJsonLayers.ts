import type { AddLayerObject, GeoJSONSource } from 'maplibre-gl';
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

/**
 * One GeoJSON source with its layers, added once in their groups and updated in place with
 * `setData`; removed with the component. Returns the layer ids.
 */
export function useGeoJsonLayers({ map, ordering }: StyledMap, layers: readonly GroupedLayer[], data: FeatureCollection): readonly string[] {
  const sourceId = useRef<string>(undefined);
  const layerIds = useRef<string[]>([]);

  useEffect(() => {
    const id = `source-${crypto.randomUUID()}`;
    // Positions are drawn as given: no simplification of the tracks.
    map.addSource(id, { type: 'geojson', data: EMPTY_COLLECTION, tolerance: 0 });
    sourceId.current = id;
    layerIds.current = layers.map(({ group, layer }) => ordering.addLayer(group, { ...layer, source: id } as LayerWithoutId));
    return () => {
      // The map may already be gone when the whole cell closes.
      if (!map.style) return;
      for (const layerId of layerIds.current) ordering.removeLayer(layerId);
      map.removeSource(id);
      sourceId.current = undefined;
      layerIds.current = [];
    };
    // Layers are fixed for the life of the component.
  }, [map, ordering]);

  useEffect(() => {
    const id = sourceId.current;
    if (id !== undefined) (map.getSource(id) as GeoJSONSource | undefined)?.setData(data);
  }, [map, data]);

  return layerIds.current;
}
