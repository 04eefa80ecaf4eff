import { validateStyleMin } from '@maplibre/maplibre-gl-style-spec';
import { describe, expect, it } from 'vitest';
import { monochromeStyle, type StyleTheme } from './monochromeStyle';
import { styleDocuments } from './vitePlugin';

const LAYER_ORDER = [
  'land', 'landcover', 'national-park', 'landuse', 'waterway-shadow', 'water-shadow', 'waterway', 'water',
  'land-structure-polygon', 'land-structure-line', 'aeroway-polygon', 'aeroway-line', 'building-outline', 'building',
  'tunnel-street-minor-low', 'tunnel-street-minor-case', 'tunnel-primary-secondary-tertiary-case', 'tunnel-major-link-case',
  'tunnel-motorway-trunk-case', 'tunnel-construction', 'tunnel-major-link', 'tunnel-street-minor',
  'tunnel-primary-secondary-tertiary', 'tunnel-motorway-trunk', 'turning-feature-outline', 'road-minor-low', 'road-minor-case',
  'road-street-low', 'road-street-case', 'road-secondary-tertiary-case', 'road-primary-case', 'road-major-link-case',
  'road-motorway-trunk-case', 'road-construction', 'road-major-link', 'road-minor', 'road-street', 'road-secondary-tertiary',
  'road-primary', 'road-motorway-trunk', 'road-rail', 'turning-feature', 'bridge-street-minor-low', 'bridge-street-minor-case',
  'bridge-primary-secondary-tertiary-case', 'bridge-major-link-case', 'bridge-motorway-trunk-case', 'bridge-construction',
  'bridge-major-link', 'bridge-street-minor', 'bridge-primary-secondary-tertiary', 'bridge-motorway-trunk',
  'bridge-major-link-2-case', 'bridge-motorway-trunk-2-case', 'bridge-major-link-2', 'bridge-motorway-trunk-2', 'bridge-rail',
  'admin-1-boundary-bg', 'admin-0-boundary-bg', 'admin-1-boundary', 'admin-0-boundary', 'admin-0-boundary-disputed',
  'road-label', 'road-intersection', 'waterway-label', 'natural-line-label', 'natural-point-label', 'water-line-label',
  'water-point-label', 'poi-label', 'airport-label', 'settlement-subdivision-label', 'settlement-minor-label',
  'settlement-major-label', 'state-label', 'country-label',
];

interface Layer {
  id: string;
  type: string;
  source?: string;
  layout?: Record<string, unknown>;
  paint?: Record<string, unknown>;
}

const PUBLISHER = { account: 'crew', styleId: 'mono-1' };
const layersOf = (theme: StyleTheme) => monochromeStyle(theme, PUBLISHER).layers as unknown as Layer[];
const paintOf = (theme: StyleTheme, id: string) => layersOf(theme).find((layer) => layer.id === id)?.paint ?? {};
const hidden = (theme: StyleTheme) => layersOf(theme).filter((layer) => layer.layout?.visibility === 'none').map((layer) => layer.id);

describe('monochrome style documents', () => {
  it.each(['white', 'dark'] as const)('%s: a valid style of the 76 base layers in drawing order, on the composite source', (theme) => {
    const style = monochromeStyle(theme, PUBLISHER);
    expect(validateStyleMin(style as never)).toEqual([]);
    const layers = layersOf(theme);
    expect(layers.map((layer) => layer.id)).toEqual(LAYER_ORDER);
    const count = (type: string) => layers.filter((layer) => layer.type === type).length;
    expect([count('background'), count('fill'), count('line'), count('symbol')]).toEqual([1, 8, 51, 16]);
    expect(layers.filter((layer) => layer.type !== 'background').every((layer) => layer.source === 'composite')).toBe(true);
    expect(style.sources).toEqual({ composite: { type: 'vector', url: 'mapbox://mapbox.mapbox-terrain-v2,mapbox.mapbox-streets-v8' } });
    expect(style.sprite).toBe('mapbox://sprites/crew/mono-1');
    expect(style.glyphs).toBe('mapbox://fonts/crew/{fontstack}/{range}.pbf');
    expect([style.bearing, style.pitch]).toEqual([0, 0]);
  });

  it('hides the boundaries and every label but the settlements; the dark map also names roads', () => {
    const admin = LAYER_ORDER.filter((id) => id.startsWith('admin-'));
    const labels = ['road-label', 'road-intersection', 'waterway-label', 'natural-line-label', 'natural-point-label', 'water-line-label', 'water-point-label', 'poi-label', 'airport-label', 'settlement-subdivision-label', 'state-label', 'country-label'];
    expect(hidden('white')).toEqual([...admin, ...labels]);
    expect(hidden('dark')).toEqual([...admin, ...labels.filter((id) => id !== 'road-label' && id !== 'road-intersection')]);
  });

  it.each([
    ['land', 'background-color', 'hsl(185, 3%, 94%)', 'rgb(60, 60, 60)'],
    ['water', 'fill-color', 'hsl(185, 0%, 100%)', '#555'],
    ['water-shadow', 'fill-color', 'hsl(185, 5%, 75%)', 'rgb(23, 23, 23)'],
    ['waterway', 'line-color', 'hsl(185, 3%, 83%)', 'rgb(48, 48, 48)'],
    ['landuse', 'fill-color', 'hsl(185, 7%, 89%)', 'rgb(57, 55, 55)'],
    ['building-outline', 'line-color', 'hsl(185, 0%, 84%)', 'rgb(48, 48, 48)'],
    ['road-primary', 'line-color', 'hsl(185, 3%, 100%)', 'rgb(80, 80, 80)'],
    ['road-primary-case', 'line-color', 'hsl(185, 0%, 90%)', 'rgb(54, 54, 54)'],
    ['tunnel-motorway-trunk', 'line-color', 'hsl(185, 3%, 87%)', 'rgb(53, 53, 53)'],
    ['settlement-major-label', 'text-halo-color', 'hsl(185, 1%, 100%)', 'rgb(29, 29, 29)'],
  ])('%s %s: white %s, dark %s', (id, property, white, dark) => {
    expect(paintOf('white', id)[property]).toBe(white);
    expect(paintOf('dark', id)[property]).toBe(dark);
  });

  it('greys settlement names by rank, fades buildings in from zoom 15 and landcover out by zoom 7', () => {
    expect(paintOf('white', 'settlement-minor-label')['text-color']).toEqual(['step', ['get', 'symbolrank'], 'hsl(185, 3%, 47%)', 11, 'hsl(185, 3%, 59%)', 16, 'hsl(185, 3%, 68%)']);
    expect(paintOf('dark', 'building')['fill-color']).toEqual(['interpolate', ['exponential', 1.5], ['zoom'], 15, 'rgb(61, 61, 61)', 16, 'rgb(54, 54, 54)']);
    expect(paintOf('white', 'landcover')['fill-opacity']).toEqual(['interpolate', ['exponential', 1.5], ['zoom'], 2, 0.3, 7, 0]);
  });

  it('takes the publisher from the settings and refuses identifiers that would change the addresses', () => {
    const profile = { mapStyleAccount: 'crew', mapStyleWhiteId: 'w1', mapStyleDarkId: 'd1' };
    const documents = styleDocuments(profile);
    expect(Object.keys(documents)).toEqual(['mbstyles_white.json', 'mbstyles_dark.json']);
    expect(JSON.parse(documents['mbstyles_dark.json']!)).toMatchObject({ name: 'Monochrome Dark', sprite: 'mapbox://sprites/crew/d1' });
    expect(() => styleDocuments({ ...profile, mapStyleWhiteId: '../w' })).toThrow(/mapStyleWhiteId/);
    expect(() => styleDocuments({ mapStyleWhiteId: 'w1', mapStyleDarkId: 'd1' })).toThrow(/mapStyleAccount/);
  });
});
