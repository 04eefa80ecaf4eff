import { describe, expect, it } from 'vitest';
import type { AddLayerObject } from 'maplibre-gl';
import { boundsCenter, boundsOfPoints, cameraZoom, isValidBounds } from './camera';
import { LayerOrderingContext, type LayerGroupType } from './layerOrdering';

describe('camera', () => {
  it.each([
    ['two boats east–west', [{ lat: 10, lon: 20 }, { lat: 11, lon: 21 }], { sw: { lat: 10, lon: 20 }, ne: { lat: 11, lon: 21 } }, { lat: 10.5, lon: 20.5 }],
    ['either side of the 180° meridian', [{ lat: 0, lon: 179.99 }, { lat: 0.01, lon: -179.99 }], { sw: { lat: 0, lon: 179.99 }, ne: { lat: 0.01, lon: 180.01 } }, { lat: 0.005, lon: -180 }],
  ])('bounds and centre of %s', (_name, points, bounds, center) => {
    const b = boundsOfPoints(points)!;
    expect(b.sw.lat).toBeCloseTo(bounds.sw.lat, 9);
    expect(b.sw.lon).toBeCloseTo(bounds.sw.lon, 9);
    expect(b.ne.lon).toBeCloseTo(bounds.ne.lon, 9);
    expect(isValidBounds(b)).toBe(true);
    const c = boundsCenter(b);
    expect(c.lat).toBeCloseTo(center.lat, 9);
    expect(c.lon).toBeCloseTo(center.lon, 6);
  });

  it.each([
    [{ sw: { lat: -91, lon: 0 }, ne: { lat: 0, lon: 1 } }, false],
    [{ sw: { lat: 0, lon: Number.NaN }, ne: { lat: 0, lon: 1 } }, false],
    [{ sw: { lat: -30, lon: -90 }, ne: { lat: 70, lon: 90 } }, true],
  ])('validity of %j', (bounds, valid) => {
    expect(isValidBounds(bounds)).toBe(valid);
  });

  it.each<[number | undefined, number | undefined, number]>([
    [undefined, undefined, 15],
    [undefined, 19.2, 17],
    [undefined, -1, 0],
    [undefined, 12.5, 12.5],
    [20, 12.5, 20],
  ])('user zoom %s, fitted %s → %s', (user, fitted, expected) => {
    expect(cameraZoom(user, fitted)).toBe(expected);
  });
});

/** An in-memory layer stack with the renderer's insertion rule (below `beforeId`, else on top). */
class LayerStack {
  readonly ids: string[] = [];
  addLayer(layer: AddLayerObject, beforeId?: string) {
    const at = beforeId === undefined ? -1 : this.ids.indexOf(beforeId);
    if (at < 0) this.ids.push(layer.id);
    else this.ids.splice(at, 0, layer.id);
  }
  removeLayer(id: string) {
    this.ids.splice(this.ids.indexOf(id), 1);
  }
}

describe('LayerOrderingContext', () => {
  it('stacks layers by group whatever the order they come and go in', () => {
    const stack = new LayerStack();
    const ordering = new LayerOrderingContext(stack);
    const add = (group: LayerGroupType) => ordering.addLayer(group, { type: 'line', source: 's' });
    const name = add('boat_name');
    const track1 = add('boat_track');
    const band = add('highlighted_time_range');
    const fill = add('boat_shape_fill');
    const track2 = add('boat_track');
    expect(stack.ids).toEqual([band, track1, track2, fill, name]);
    ordering.removeLayer(fill);
    const outline = add('boat_shape_outline');
    expect(stack.ids).toEqual([band, track1, track2, outline, name]);
    expect(name).toMatch(/^boat_name-[0-9a-f-]{36}$/);
  });
});
