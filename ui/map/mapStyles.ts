import type { MapOptions, RequestParameters, ResourceType, StyleSpecification } from 'maplibre-gl';
import { getEnvironmentOrFail } from '../settings';
import { LABEL_FONT_PATH, STYLE_DOCUMENTS } from './basemapFiles';
import { BASEMAP_PROTOCOL } from './offlineBasemap';

export type Theme = 'white' | 'dark';

export interface MapStyleEntry {
  /** The map service's style (a setting). */
  readonly mapboxApiStyleUrl: string;
  /** The style document among the page's own assets. */
  readonly bundledStyleUrl: string;
}

export type MapStyleVariant = keyof MapStyleEntry;

export const MAPBOX_STYLES: Readonly<Record<Theme, MapStyleEntry>> = {
  dark: { mapboxApiStyleUrl: getEnvironmentOrFail('mapStyleDarkUrl'), bundledStyleUrl: STYLE_DOCUMENTS.dark },
  white: { mapboxApiStyleUrl: getEnvironmentOrFail('mapStyleWhiteUrl'), bundledStyleUrl: STYLE_DOCUMENTS.white },
};

/** Colours of the map view that follow the theme. */
export const THEME_COLORS: Readonly<Record<Theme, { readonly legendText: string; readonly boatNameHalo: string }>> = {
  white: { legendText: 'black', boatNameHalo: 'rgba(255, 255, 255, 0.5)' },
  dark: { legendText: 'white', boatNameHalo: 'rgba(0, 0, 0, 0.5)' },
};

/** The style URL a grid hands its map cells: its variant of the white theme, the service's style without one. */
export function styleUrlForVariant(variant: string | undefined): string {
  const entry = MAPBOX_STYLES.white;
  return variant === 'bundledStyleUrl' ? entry.bundledStyleUrl : entry.mapboxApiStyleUrl;
}

/** The theme a style URL belongs to (white unless it is one of the dark entries). */
export function themeOfStyleUrl(url: string | undefined): Theme {
  const dark = MAPBOX_STYLES.dark;
  return url !== undefined && (url === dark.bundledStyleUrl || url === dark.mapboxApiStyleUrl) ? 'dark' : 'white';
}

/** The map service's access token; empty means the offline base map. */
export function mapAccessToken(): string {
  return getEnvironmentOrFail('mapAccessToken').trim();
}

export const LABEL_FONT = 'Open Sans SemiBold';
export const OFFLINE_SOURCE_ID = 'land';
export const LABEL_FONT_STACK = [LABEL_FONT, 'Arial Unicode MS Bold'];

const OFFLINE_PALETTE: Readonly<Record<Theme, { water: string; land: string; coastline: string }>> = {
  white: { water: 'hsl(185, 0%, 100%)', land: 'hsl(185, 3%, 94%)', coastline: 'hsl(185, 5%, 75%)' },
  dark: { water: '#555', land: 'rgb(60, 60, 60)', coastline: 'rgb(23, 23, 23)' },
};

/**
 * The base map without network: water as background, Natural Earth land and its coastline from the
 * page's own tile pack, and the label font from the page's assets instead of a glyph server.
 */
export function offlineStyle(theme: Theme, baseUrl: string): StyleSpecification {
  const palette = OFFLINE_PALETTE[theme];
  return {
    version: 8,
    name: theme === 'dark' ? 'Monochrome Dark (offline)' : 'Monochrome White (offline)',
    'font-faces': { [LABEL_FONT]: new URL(LABEL_FONT_PATH, baseUrl).href },
    sources: {
      [OFFLINE_SOURCE_ID]: { type: 'vector', tiles: [`${BASEMAP_PROTOCOL}://land/{z}/{x}/{y}`], minzoom: 0, maxzoom: 6 },
    },
    layers: [
      { id: 'water', type: 'background', paint: { 'background-color': palette.water } },
      { id: 'land', type: 'fill', source: OFFLINE_SOURCE_ID, 'source-layer': 'land', paint: { 'fill-color': palette.land, 'fill-antialias': false } },
      {
        id: 'coastline',
        type: 'line',
        source: OFFLINE_SOURCE_ID,
        'source-layer': 'coastline',
        layout: { 'line-join': 'round' },
        paint: { 'line-color': palette.coastline, 'line-width': ['interpolate', ['linear'], ['zoom'], 2, 0.5, 10, 1.5] },
      },
    ],
  } as StyleSpecification;
}

const MAPBOX_API = 'https://api.mapbox.com';

/**
 * Turns the map service's "mapbox://" addresses into its HTTPS endpoints and adds the access
 * token to every request to the service; other requests pass unchanged.
 */
export function mapServiceRequest(url: string, token: string, _type?: ResourceType): RequestParameters {
  let resolved = url;
  const mapbox = /^mapbox:\/\/(.*)$/.exec(url);
  if (mapbox) {
    const path = mapbox[1] as string;
    const sprite = /^sprites\/([^/]+)\/([^/@.]+)(.*)$/.exec(path);
    const font = /^fonts\/([^/]+)\/(.*)$/.exec(path);
    const style = /^styles\/([^/]+)\/([^/?]+)$/.exec(path);
    if (sprite) resolved = `${MAPBOX_API}/styles/v1/${sprite[1]}/${sprite[2]}/sprite${sprite[3]}`;
    else if (font) resolved = `${MAPBOX_API}/fonts/v1/${font[1]}/${font[2]}`;
    else if (style) resolved = `${MAPBOX_API}/styles/v1/${style[1]}/${style[2]}`;
    else resolved = `${MAPBOX_API}/v4/${path}.json?secure`;
  }
  const host = /^https:\/\/([^/]+)\//.exec(resolved)?.[1];
  if (host === 'api.mapbox.com' || host?.endsWith('.tiles.mapbox.com')) {
    const target = new URL(resolved);
    if (!target.searchParams.has('access_token')) target.searchParams.set('access_token', token);
    resolved = target.href;
  }
  return { url: resolved };
}

/** What the renderer is given for a map: its style, how its requests are sent, and whether that is the offline base map. */
export interface MapStyleChoice extends Pick<MapOptions, 'style' | 'transformRequest'> {
  readonly offline: boolean;
}

/**
 * The style of a map: with an access token the given style URL (the theme's map-service style when
 * none is given), every request to the service carrying the token; without a token the offline
 * base map of the URL's theme, so that nothing is asked of the internet.
 */
export function chooseMapStyle(styleUrl: string | undefined, token: string, baseUrl: string): MapStyleChoice {
  const theme = themeOfStyleUrl(styleUrl);
  if (token === '') return { offline: true, style: offlineStyle(theme, baseUrl) };
  return {
    offline: false,
    style: styleUrl ?? MAPBOX_STYLES[theme].mapboxApiStyleUrl,
    transformRequest: (url, type) => mapServiceRequest(url, token, type),
  };
}
