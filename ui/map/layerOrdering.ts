import type { AddLayerObject } from 'maplibre-gl';

/** Groups of the program's layers, bottom to top; all lie above the base style's layers. */
export const LAYER_GROUP_ORDER = [
  'custom_lines',
  'highlighted_time_range',
  'lineup_ladders',
  'race_course_lines',
  'race_course_marks',
  'boat_track',
  'track_data',
  'maneuver_loss_visualization',
  'wind_streamlines2',
  'wind_streamlines',
  'boat_shape_fill',
  'boat_shape_outline',
  'measuring_line',
  'custom_points',
  'boat_name',
] as const;

export type LayerGroupType = (typeof LAYER_GROUP_ORDER)[number];

/** A layer without its id, which the ordering gives. */
export type LayerWithoutId = AddLayerObject extends infer L ? (L extends unknown ? Omit<L, 'id'> : never) : never;

/** What the ordering needs of the map. */
export interface LayerHost {
  addLayer(layer: AddLayerObject, beforeId?: string): unknown;
  removeLayer(id: string): unknown;
}

/**
 * Keeps the program's layers stacked by group whatever the order in which they come and go: a
 * new layer goes below the lowest layer of the nearest group above its own that has layers (on
 * top when none has), so within a group a later layer lies above an earlier one.
 */
export class LayerOrderingContext {
  private readonly layersByGroup = new Map<LayerGroupType, string[]>();

  constructor(private readonly host: LayerHost) {}

  /** Adds a layer (its id is replaced by the group name, a dash and a random UUID) and returns its id. */
  addLayer(group: LayerGroupType, layer: LayerWithoutId): string {
    const id = `${group}-${crypto.randomUUID()}`;
    this.host.addLayer({ ...layer, id } as AddLayerObject, this.firstLayerAbove(group));
    const list = this.layersByGroup.get(group) ?? [];
    list.push(id);
    this.layersByGroup.set(group, list);
    return id;
  }

  removeLayer(id: string): void {
    for (const [group, list] of this.layersByGroup) {
      const index = list.indexOf(id);
      if (index < 0) continue;
      list.splice(index, 1);
      if (list.length === 0) this.layersByGroup.delete(group);
      this.host.removeLayer(id);
      return;
    }
  }

  layersOf(group: LayerGroupType): readonly string[] {
    return this.layersByGroup.get(group) ?? [];
  }

  private firstLayerAbove(group: LayerGroupType): string | undefined {
    for (let i = LAYER_GROUP_ORDER.indexOf(group) + 1; i < LAYER_GROUP_ORDER.length; i++) {
      const first = this.layersByGroup.get(LAYER_GROUP_ORDER[i] as LayerGroupType)?.[0];
      if (first !== undefined) return first;
    }
    return undefined;
  }
}
