/** Files of the map the build emits beside the page (tools/basemap, tools/mapstyles). */
export const BASEMAP_PACK_PATH = 'basemap/land.pack';
export const LABEL_FONT_PATH = 'fonts/open-sans-semibold.woff2';
/** Pack header: these 4 bytes, then the JSON header's length (32-bit little-endian), the header and the tiles. */
export const BASEMAP_MAGIC = 'VBM1';
/** The map service's base map: one style document per theme. */
export const STYLE_DOCUMENTS = { white: 'mbstyles_white.json', dark: 'mbstyles_dark.json' } as const;
