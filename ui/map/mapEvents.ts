/** Dispatched on a map's canvas container each time the renderer has drawn everything it has (for tests and benchmarks). */
export const MAP_IDLE_EVENT = 'veyra-map-idle';
