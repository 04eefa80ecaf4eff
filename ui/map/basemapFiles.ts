/** Files of the offline base map, relative to the page; the build emits them (tools/basemap). */
export const BASEMAP_PACK_PATH = 'basemap/land.pack';
export const LABEL_FONT_PATH = 'fonts/open-sans-semibold.woff2';
/** Pack header: these 4 bytes, then the JSON header's length (32-bit little-endian), the header and the tiles. */
export const BASEMAP_MAGIC = 'VBM1';
