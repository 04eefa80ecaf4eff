/** Position keys never offered as cell metrics. */
export const EXCLUDED_METRIC_KEYS: ReadonlySet<string> = new Set([
  'Lat', 'Lon', 'LatBow', 'LonBow', 'LatCenter', 'LonCenter', 'LatStern', 'LonStern',
  'GPS time', 'MkLat', 'MkLon', 'Portlat', 'Portlon', 'Stbdlat', 'Stbdlon',
]);

/** More metrics than this and the panel offers a filter. */
export const METRIC_FILTER_THRESHOLD = 30;

/** The metric keys offered for new cells: position keys left out, the filter text applied, sorted ignoring case. */
export function offeredMetrics(available: readonly string[], filter: string): string[] {
  const needle = filter.toLowerCase();
  return available
    .filter((key) => !EXCLUDED_METRIC_KEYS.has(key) && key.toLowerCase().includes(needle))
    .sort((a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' }) || (a < b ? -1 : a > b ? 1 : 0));
}
