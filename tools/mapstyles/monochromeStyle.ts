/**
 * The two style documents of the map service's base map (white and dark): one structure, two
 * palettes. Built with the page (vitePlugin.ts); the publisher's account and style identifiers
 * come from the settings profile.
 */

export type StyleTheme = 'white' | 'dark';

/** Who publishes the style on the map service (settings of the profile). */
export interface StylePublisher {
  readonly account: string;
  readonly styleId: string;
}

type Json = null | boolean | number | string | readonly Json[] | { readonly [key: string]: Json };
type Layer = { readonly id: string; readonly type: string } & Record<string, Json>;

interface Palette {
  readonly land: string;
  readonly water: string;
  readonly waterShadow: string;
  readonly waterway: string;
  readonly landcover: string;
  readonly park: string;
  readonly aeroway: string;
  readonly buildingFrom: string;
  readonly buildingTo: string;
  readonly buildingOutline: string;
  readonly roadSurface: string;
  readonly roadCasing: string;
  readonly tunnel: string;
  readonly settlementText: readonly [string, string, string];
  readonly labelHalo: string;
  readonly labelText: string;
  readonly boundary: string;
  readonly boundaryBackground: string;
}

const PALETTES: Readonly<Record<StyleTheme, Palette>> = {
  white: {
    land: 'hsl(185, 3%, 94%)',
    water: 'hsl(185, 0%, 100%)',
    waterShadow: 'hsl(185, 5%, 75%)',
    waterway: 'hsl(185, 3%, 83%)',
    landcover: 'hsl(185, 5%, 91%)',
    park: 'hsl(185, 7%, 89%)',
    aeroway: 'hsl(185, 3%, 100%)',
    buildingFrom: 'hsl(185, 2%, 90%)',
    buildingTo: 'hsl(185, 0%, 90%)',
    buildingOutline: 'hsl(185, 0%, 84%)',
    roadSurface: 'hsl(185, 3%, 100%)',
    roadCasing: 'hsl(185, 0%, 90%)',
    tunnel: 'hsl(185, 3%, 87%)',
    settlementText: ['hsl(185, 3%, 47%)', 'hsl(185, 3%, 59%)', 'hsl(185, 3%, 68%)'],
    labelHalo: 'hsl(185, 1%, 100%)',
    labelText: 'hsl(185, 3%, 47%)',
    boundary: 'hsl(185, 3%, 70%)',
    boundaryBackground: 'hsl(185, 3%, 89%)',
  },
  dark: {
    land: 'rgb(60, 60, 60)',
    water: '#555',
    waterShadow: 'rgb(23, 23, 23)',
    waterway: 'rgb(48, 48, 48)',
    landcover: 'rgb(59, 59, 59)',
    park: 'rgb(57, 55, 55)',
    aeroway: 'rgb(82, 82, 82)',
    buildingFrom: 'rgb(61, 61, 61)',
    buildingTo: 'rgb(54, 54, 54)',
    buildingOutline: 'rgb(48, 48, 48)',
    roadSurface: 'rgb(80, 80, 80)',
    roadCasing: 'rgb(54, 54, 54)',
    tunnel: 'rgb(53, 53, 53)',
    settlementText: ['rgb(188, 188, 188)', 'rgb(155, 155, 155)', 'rgb(140, 140, 140)'],
    labelHalo: 'rgb(29, 29, 29)',
    labelText: 'rgb(155, 155, 155)',
    boundary: 'rgb(90, 90, 90)',
    boundaryBackground: 'rgb(45, 45, 45)',
  },
};

const COMPOSITE = 'composite';
const REGULAR = ['DIN Pro Regular', 'Arial Unicode MS Regular'];
const MEDIUM = ['DIN Pro Medium', 'Arial Unicode MS Regular'];
const BOLD = ['DIN Pro Bold', 'Arial Unicode MS Bold'];
const ITALIC = ['DIN Pro Italic', 'Arial Unicode MS Regular'];

/** A zoom-dependent value, exponential between the stops. */
function byZoom(stops: ReadonlyArray<readonly [number, Json]>, base = 1.5): Json {
  return ['interpolate', ['exponential', base], ['zoom'], ...stops.flat()];
}

const classIn = (...classes: string[]): Json => ['match', ['get', 'class'], classes, true, false];
const isLine: Json = ['==', ['geometry-type'], 'LineString'];
const isPolygon: Json = ['==', ['geometry-type'], 'Polygon'];
const isPoint: Json = ['==', ['geometry-type'], 'Point'];
const structureIs = (...structures: string[]): Json => ['match', ['get', 'structure'], structures, true, false];

// Road classes by drawing rank, with their surface widths by zoom.
const MOTORWAY_TRUNK = ['motorway', 'trunk'];
const PRIMARY = ['primary'];
const SECONDARY_TERTIARY = ['secondary', 'tertiary'];
const MAJOR_LINK = ['motorway_link', 'trunk_link'];
const STREET = ['street', 'street_limited', 'primary_link'];
const MINOR = ['track', 'secondary_link', 'tertiary_link', 'service'];
const RAIL = ['major_rail', 'minor_rail'];

const WIDTH = {
  motorwayTrunk: byZoom([[3, 0.8], [18, 20], [22, 100]]),
  primary: byZoom([[5, 0.75], [18, 20], [22, 80]]),
  secondaryTertiary: byZoom([[5, 0.1], [18, 16], [22, 60]]),
  majorLink: byZoom([[12, 0.5], [14, 2], [18, 18], [22, 60]]),
  street: byZoom([[12, 0.5], [14, 2], [18, 18], [22, 50]]),
  minor: byZoom([[14, 1], [18, 10], [22, 40]]),
  construction: byZoom([[14, 2], [18, 18], [22, 50]]),
  rail: byZoom([[14, 0.5], [20, 1]]),
} as const;

function line(id: string, sourceLayer: string, filter: Json, paint: Record<string, Json>, extra: Record<string, Json> = {}): Layer {
  return { id, type: 'line', source: COMPOSITE, 'source-layer': sourceLayer, filter, layout: { 'line-join': 'round', 'line-cap': 'round' }, paint, ...extra };
}

function fill(id: string, sourceLayer: string, filter: Json, paint: Record<string, Json>, extra: Record<string, Json> = {}): Layer {
  return { id, type: 'fill', source: COMPOSITE, 'source-layer': sourceLayer, filter, paint, ...extra };
}

function symbol(id: string, sourceLayer: string, filter: Json, layout: Record<string, Json>, paint: Record<string, Json>, extra: Record<string, Json> = {}): Layer {
  return { id, type: 'symbol', source: COMPOSITE, 'source-layer': sourceLayer, filter, layout, paint, ...extra };
}

/** The base map's 76 layers, bottom to top. */
function layers(theme: StyleTheme): Layer[] {
  const p = PALETTES[theme];
  const surface = p.roadSurface;
  const tunnel = structureIs('tunnel');
  const ground = structureIs('none', 'ford');
  const bridge = structureIs('bridge');
  const upper: Json = ['>=', ['get', 'layer'], 2];
  const casing = (id: string, classes: string[], structure: Json, minzoom: number, color = p.roadCasing): Layer =>
    line(id, 'road', ['all', structure, classIn(...classes), isLine], {
      'line-color': color,
      'line-width': byZoom([[minzoom, 0.5], [18, 3], [22, 6]]),
      'line-gap-width': widthOf(classes),
    }, { minzoom });
  const surfaceLine = (id: string, classes: string[], structure: Json, minzoom: number, color = surface): Layer =>
    line(id, 'road', ['all', structure, classIn(...classes), isLine], { 'line-color': color, 'line-width': widthOf(classes) }, { minzoom });
  const low = (id: string, classes: string[], structure: Json, color: string): Layer =>
    line(id, 'road', ['all', structure, classIn(...classes), isLine], { 'line-color': color, 'line-width': widthOf(classes) }, { minzoom: 11, maxzoom: 14 });
  const construction = (id: string, structure: Json, color: string): Layer =>
    line(id, 'road', ['all', structure, classIn('construction'), isLine], {
      'line-color': color,
      'line-width': WIDTH.construction,
      'line-dasharray': ['step', ['zoom'], ['literal', [0.4, 0.8]], 15, ['literal', [0.3, 0.6]], 16, ['literal', [0.2, 0.3]]],
    }, { minzoom: 14 });
  const rail = (id: string, structure: Json): Layer =>
    line(id, 'road', ['all', structure, classIn(...RAIL), isLine], { 'line-color': p.roadCasing, 'line-width': WIDTH.rail }, { minzoom: 13 });
  const admin = (id: string, level: number, disputed: boolean, background: boolean): Layer => ({
    ...line(id, 'admin', ['all', ['==', ['get', 'admin_level'], level], ['==', ['get', 'disputed'], disputed ? 'true' : 'false'], ['match', ['get', 'worldview'], ['all', 'US'], true, false]], background
      ? { 'line-color': p.boundaryBackground, 'line-width': byZoom([[3, 3.5], [10, 8]]), 'line-opacity': byZoom([[7, 0], [8, 0.75]]), 'line-blur': 1 }
      : { 'line-color': p.boundary, 'line-width': byZoom([[3, 0.5], [10, 2]]), ...(disputed ? { 'line-dasharray': [1.5, 1.5] } : {}) }),
    minzoom: level === 0 ? 0 : 2,
  });
  const label = (id: string, sourceLayer: string, filter: Json, layout: Record<string, Json>, textColor = p.labelText, extra: Record<string, Json> = {}): Layer =>
    symbol(id, sourceLayer, filter, layout, { 'text-color': textColor, 'text-halo-color': p.labelHalo, 'text-halo-width': 1, 'text-halo-blur': 1 }, extra);
  const name: Json = ['coalesce', ['get', 'name_en'], ['get', 'name']];

  return [
    { id: 'land', type: 'background', paint: { 'background-color': p.land } },
    { ...fill('landcover', 'landcover', true, { 'fill-color': p.landcover, 'fill-opacity': byZoom([[2, 0.3], [7, 0]]), 'fill-antialias': false }), maxzoom: 7 },
    fill('national-park', 'landuse_overlay', classIn('national_park'), { 'fill-color': p.park, 'fill-opacity': byZoom([[5, 0], [6, 0.5], [10, 0.5]]) }, { minzoom: 5 }),
    fill('landuse', 'landuse', classIn('park', 'airport', 'glacier', 'pitch', 'sand', 'cemetery', 'hospital', 'school'), { 'fill-color': p.park, 'fill-opacity': byZoom([[5, 0], [6, 1]]) }, { minzoom: 5 }),
    line('waterway-shadow', 'waterway', isLine, { 'line-color': p.waterShadow, 'line-width': byZoom([[8, 0.1], [20, 8]], 1.3), 'line-translate': byZoom([[7, ['literal', [0, 0]]], [16, ['literal', [-1, -1]]]]), 'line-translate-anchor': 'viewport', 'line-opacity': byZoom([[8, 0], [8.5, 1]]) }, { minzoom: 8 }),
    fill('water-shadow', 'water', true, { 'fill-color': p.waterShadow, 'fill-translate': byZoom([[7, ['literal', [0, 0]]], [16, ['literal', [-1, -1]]]]), 'fill-translate-anchor': 'viewport' }),
    line('waterway', 'waterway', isLine, { 'line-color': p.waterway, 'line-width': byZoom([[8, 0.1], [20, 8]], 1.3), 'line-opacity': byZoom([[8, 0], [8.5, 1]]) }, { minzoom: 8 }),
    fill('water', 'water', true, { 'fill-color': p.water }),
    fill('land-structure-polygon', 'structure', ['all', classIn('land'), isPolygon], { 'fill-color': p.land }, { minzoom: 13 }),
    line('land-structure-line', 'structure', ['all', classIn('land'), isLine], { 'line-color': p.land, 'line-width': byZoom([[14, 0.75], [20, 40]], 1.99) }, { minzoom: 13 }),
    fill('aeroway-polygon', 'aeroway', ['all', ['match', ['get', 'type'], ['runway', 'taxiway', 'helipad'], true, false], isPolygon], { 'fill-color': p.aeroway, 'fill-opacity': byZoom([[10, 0], [11, 1]]) }, { minzoom: 11 }),
    line('aeroway-line', 'aeroway', isLine, { 'line-color': p.aeroway, 'line-width': byZoom([[9, ['match', ['get', 'type'], 'runway', 1, 0.5]], [18, ['match', ['get', 'type'], 'runway', 80, 20]]]) }, { minzoom: 9 }),
    line('building-outline', 'building', ['all', ['!=', ['get', 'type'], 'building:part'], ['==', ['get', 'underground'], 'false']], { 'line-color': p.buildingOutline, 'line-width': byZoom([[15, 0.75], [20, 3]]), 'line-opacity': byZoom([[15, 0], [16, 1]]) }, { minzoom: 15 }),
    fill('building', 'building', ['all', ['!=', ['get', 'type'], 'building:part'], ['==', ['get', 'underground'], 'false']], { 'fill-color': byZoom([[15, p.buildingFrom], [16, p.buildingTo]]), 'fill-opacity': byZoom([[15, 0], [16, 1]]), 'fill-outline-color': p.buildingOutline }, { minzoom: 15 }),

    low('tunnel-street-minor-low', [...STREET, ...MINOR], tunnel, p.tunnel),
    casing('tunnel-street-minor-case', [...STREET, ...MINOR], tunnel, 14),
    casing('tunnel-primary-secondary-tertiary-case', [...PRIMARY, ...SECONDARY_TERTIARY], tunnel, 10),
    casing('tunnel-major-link-case', MAJOR_LINK, tunnel, 12),
    casing('tunnel-motorway-trunk-case', MOTORWAY_TRUNK, tunnel, 5),
    construction('tunnel-construction', tunnel, p.tunnel),
    surfaceLine('tunnel-major-link', MAJOR_LINK, tunnel, 12, p.tunnel),
    surfaceLine('tunnel-street-minor', [...STREET, ...MINOR], tunnel, 14, p.tunnel),
    surfaceLine('tunnel-primary-secondary-tertiary', [...PRIMARY, ...SECONDARY_TERTIARY], tunnel, 10, p.tunnel),
    surfaceLine('tunnel-motorway-trunk', MOTORWAY_TRUNK, tunnel, 5, p.tunnel),

    symbol('turning-feature-outline', 'road', ['all', classIn('turning_circle', 'turning_loop'), isPoint], { 'icon-image': 'turning-circle-outline', 'icon-size': byZoom([[14, 0.122], [18, 0.969], [20, 1]]), 'icon-allow-overlap': true, 'icon-ignore-placement': true, 'icon-padding': 0, 'icon-rotation-alignment': 'map' }, {}, { minzoom: 15 }),
    low('road-minor-low', MINOR, ground, surface),
    casing('road-minor-case', MINOR, ground, 13),
    low('road-street-low', STREET, ground, surface),
    casing('road-street-case', STREET, ground, 11),
    casing('road-secondary-tertiary-case', SECONDARY_TERTIARY, ground, 10),
    casing('road-primary-case', PRIMARY, ground, 10),
    casing('road-major-link-case', MAJOR_LINK, ground, 10),
    casing('road-motorway-trunk-case', MOTORWAY_TRUNK, ground, 5),
    construction('road-construction', ground, surface),
    surfaceLine('road-major-link', MAJOR_LINK, ground, 10),
    surfaceLine('road-minor', MINOR, ground, 13),
    surfaceLine('road-street', STREET, ground, 11),
    surfaceLine('road-secondary-tertiary', SECONDARY_TERTIARY, ground, 8),
    surfaceLine('road-primary', PRIMARY, ground, 6),
    surfaceLine('road-motorway-trunk', MOTORWAY_TRUNK, ground, 3),
    rail('road-rail', ground),
    symbol('turning-feature', 'road', ['all', classIn('turning_circle', 'turning_loop'), isPoint], { 'icon-image': 'turning-circle', 'icon-size': byZoom([[14, 0.095], [18, 1]]), 'icon-allow-overlap': true, 'icon-ignore-placement': true, 'icon-padding': 0, 'icon-rotation-alignment': 'map' }, {}, { minzoom: 15 }),

    low('bridge-street-minor-low', [...STREET, ...MINOR], bridge, surface),
    casing('bridge-street-minor-case', [...STREET, ...MINOR], bridge, 13),
    casing('bridge-primary-secondary-tertiary-case', [...PRIMARY, ...SECONDARY_TERTIARY], bridge, 10),
    casing('bridge-major-link-case', MAJOR_LINK, ['all', bridge, ['<', ['get', 'layer'], 2]], 12),
    casing('bridge-motorway-trunk-case', MOTORWAY_TRUNK, ['all', bridge, ['<', ['get', 'layer'], 2]], 5),
    construction('bridge-construction', bridge, surface),
    surfaceLine('bridge-major-link', MAJOR_LINK, ['all', bridge, ['<', ['get', 'layer'], 2]], 12),
    surfaceLine('bridge-street-minor', [...STREET, ...MINOR], bridge, 14),
    surfaceLine('bridge-primary-secondary-tertiary', [...PRIMARY, ...SECONDARY_TERTIARY], bridge, 10),
    surfaceLine('bridge-motorway-trunk', MOTORWAY_TRUNK, ['all', bridge, ['<', ['get', 'layer'], 2]], 5),
    casing('bridge-major-link-2-case', MAJOR_LINK, ['all', bridge, upper], 12),
    casing('bridge-motorway-trunk-2-case', MOTORWAY_TRUNK, ['all', bridge, upper], 5),
    surfaceLine('bridge-major-link-2', MAJOR_LINK, ['all', bridge, upper], 12),
    surfaceLine('bridge-motorway-trunk-2', MOTORWAY_TRUNK, ['all', bridge, upper], 5),
    rail('bridge-rail', bridge),

    admin('admin-1-boundary-bg', 1, false, true),
    admin('admin-0-boundary-bg', 0, false, true),
    admin('admin-1-boundary', 1, false, false),
    admin('admin-0-boundary', 0, false, false),
    admin('admin-0-boundary-disputed', 0, true, false),

    label('road-label', 'road', ['all', ['has', 'name'], isLine], { 'text-field': name, 'text-font': REGULAR, 'text-size': byZoom([[10, 9], [18, 14]], 1), 'symbol-placement': 'line', 'text-rotation-alignment': 'map', 'text-pitch-alignment': 'viewport' }, p.labelText, { minzoom: 12 }),
    symbol('road-intersection', 'road', ['all', classIn('intersection'), ['has', 'name']], { 'text-field': name, 'text-font': MEDIUM, 'text-size': 12, 'icon-image': 'intersection', 'icon-text-fit': 'both', 'icon-text-fit-padding': [1, 2, 1, 2] }, { 'text-color': p.labelText }, { minzoom: 15 }),
    label('waterway-label', 'natural_label', ['all', classIn('canal', 'river', 'stream'), isLine], { 'text-field': name, 'text-font': ITALIC, 'text-size': byZoom([[13, 12], [18, 16]], 1), 'symbol-placement': 'line', 'text-max-angle': 30 }, p.labelText, { minzoom: 13 }),
    label('natural-line-label', 'natural_label', ['all', classIn('glacier', 'landform'), isLine], { 'text-field': name, 'text-font': MEDIUM, 'text-size': byZoom([[4, 9], [18, 16]], 1), 'symbol-placement': 'line-center' }, p.labelText, { minzoom: 4 }),
    label('natural-point-label', 'natural_label', ['all', classIn('dock', 'glacier', 'landform', 'water_feature', 'wetland'), isPoint], { 'text-field': name, 'text-font': MEDIUM, 'text-size': byZoom([[4, 9], [18, 16]], 1), 'text-max-width': 7 }, p.labelText, { minzoom: 4 }),
    label('water-line-label', 'natural_label', ['all', classIn('bay', 'ocean', 'reservoir', 'sea', 'water'), isLine], { 'text-field': name, 'text-font': ITALIC, 'text-size': byZoom([[7, 13], [12, 18]], 1), 'symbol-placement': 'line', 'text-letter-spacing': 0.2 }, p.labelText),
    label('water-point-label', 'natural_label', ['all', classIn('bay', 'ocean', 'reservoir', 'sea', 'water'), isPoint], { 'text-field': name, 'text-font': ITALIC, 'text-size': byZoom([[7, 13], [12, 18]], 1), 'text-max-width': 7, 'text-letter-spacing': 0.2 }, p.labelText),
    label('poi-label', 'poi_label', ['<=', ['get', 'filterrank'], 3], { 'text-field': name, 'text-font': REGULAR, 'text-size': byZoom([[10, 11], [18, 13]], 1), 'text-max-width': 10, 'text-anchor': 'top', 'text-offset': [0, 0.6], 'icon-image': ['concat', ['get', 'maki'], '-11'] }, p.labelText, { minzoom: 6 }),
    label('airport-label', 'airport_label', ['match', ['get', 'class'], ['military', 'civil'], true, false], { 'text-field': ['step', ['get', 'sizerank'], ['get', 'ref'], 15, name], 'text-font': REGULAR, 'text-size': byZoom([[8, 10], [18, 18]], 1), 'icon-image': ['get', 'maki'], 'text-anchor': 'top', 'text-offset': [0, 0.8] }, p.labelText, { minzoom: 8 }),
    label('settlement-subdivision-label', 'place_label', ['all', classIn('settlement_subdivision'), ['<=', ['get', 'filterrank'], 4]], { 'text-field': name, 'text-font': MEDIUM, 'text-size': byZoom([[11, 10], [15, 14]], 1), 'text-transform': 'uppercase', 'text-letter-spacing': 0.1, 'text-max-width': 7 }, p.labelText, { minzoom: 10, maxzoom: 15 }),
    settlementLabel('settlement-minor-label', ['<', 'symbolrank'], p),
    settlementLabel('settlement-major-label', ['>=', 'symbolrank'], p),
    label('state-label', 'place_label', classIn('state'), { 'text-field': ['step', ['zoom'], ['get', 'abbr'], 5, name], 'text-font': BOLD, 'text-size': byZoom([[3, 9], [9, 16]], 1), 'text-transform': 'uppercase', 'text-letter-spacing': 0.15, 'text-max-width': 6 }, p.labelText, { minzoom: 3, maxzoom: 9 }),
    label('country-label', 'place_label', classIn('country'), { 'text-field': name, 'text-font': BOLD, 'text-size': byZoom([[1, 11], [10, 22]], 1), 'text-max-width': 6, 'text-anchor': ['step', ['zoom'], ['get', 'text_anchor'], 7, 'center'] }, p.labelText, { minzoom: 1, maxzoom: 10 }),
  ];

  function widthOf(classes: string[]): Json {
    const first = classes[0];
    if (MOTORWAY_TRUNK.includes(first!)) return WIDTH.motorwayTrunk;
    if (PRIMARY.includes(first!)) return WIDTH.primary;
    if (SECONDARY_TERTIARY.includes(first!)) return WIDTH.secondaryTertiary;
    if (MAJOR_LINK.includes(first!)) return WIDTH.majorLink;
    if (STREET.includes(first!)) return WIDTH.street;
    return WIDTH.minor;
  }
}

/**
 * Towns and villages: minor settlements (a lower rank) and major ones, each with a dot at small
 * zooms; the text greys out with the settlement's rank.
 */
function settlementLabel(id: string, [operator]: readonly [string, string], p: Palette): Layer {
  const [bright, middle, faint] = p.settlementText;
  return symbol(
    id,
    'place_label',
    ['all', classIn('settlement'), ['<=', ['get', 'filterrank'], 3], [operator, ['get', 'symbolrank'], 11]],
    {
      'text-field': ['coalesce', ['get', 'name_en'], ['get', 'name']],
      'text-font': id === 'settlement-major-label' ? MEDIUM : REGULAR,
      'text-size': byZoom([[3, 11], [15, id === 'settlement-major-label' ? 26 : 18]], 0.9),
      'text-max-width': 7,
      'text-line-height': 1.1,
      'icon-image': ['step', ['zoom'], ['case', ['==', ['get', 'capital'], 2], 'border-dot-13', 'dot-9'], 8, ''],
      'text-radial-offset': ['step', ['zoom'], 0.6, 8, 0],
      'text-variable-anchor': ['step', ['zoom'], ['literal', ['left', 'right', 'top', 'bottom']], 8, ['literal', ['center']]],
      'text-justify': 'auto',
    },
    {
      'text-color': ['step', ['get', 'symbolrank'], bright, 11, middle, 16, faint],
      'text-halo-color': p.labelHalo,
      'text-halo-width': 1,
      'text-halo-blur': 1,
    },
    { maxzoom: 15 },
  );
}

/** Label layers shown: only the settlements on the white map; the dark one also names roads. */
const VISIBLE_LABELS: Readonly<Record<StyleTheme, ReadonlySet<string>>> = {
  white: new Set(['settlement-minor-label', 'settlement-major-label']),
  dark: new Set(['settlement-minor-label', 'settlement-major-label', 'road-label', 'road-intersection']),
};

function isHidden(layer: Layer, theme: StyleTheme): boolean {
  if (layer.id.startsWith('admin-')) return true;
  const isLabel = layer.id.endsWith('-label') || layer.id === 'road-intersection';
  return isLabel && !VISIBLE_LABELS[theme].has(layer.id);
}

/** The style document of a theme, referring to the publisher's icon sheet and fonts on the map service. */
export function monochromeStyle(theme: StyleTheme, publisher: StylePublisher): Record<string, Json> {
  const styled = layers(theme).map((layer): Layer => {
    if (!isHidden(layer, theme)) return layer;
    return { ...layer, layout: { ...((layer.layout as Record<string, Json> | undefined) ?? {}), visibility: 'none' } };
  });
  return {
    version: 8,
    name: theme === 'dark' ? 'Monochrome Dark' : 'Monochrome White',
    metadata: { 'mapbox:origin': 'monochrome-dark-v1', 'mapbox:autocomposite': true },
    center: [10, 50],
    zoom: 3,
    bearing: 0,
    pitch: 0,
    sources: { [COMPOSITE]: { type: 'vector', url: 'mapbox://mapbox.mapbox-terrain-v2,mapbox.mapbox-streets-v8' } },
    sprite: `mapbox://sprites/${publisher.account}/${publisher.styleId}`,
    glyphs: `mapbox://fonts/${publisher.account}/{fontstack}/{range}.pbf`,
    layers: styled,
  };
}
