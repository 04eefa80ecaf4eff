/** Dispatched on a map's canvas container each time the renderer has drawn everything it has (for tests and benchmarks). */
export const MAP_IDLE_EVENT = 'veyra-map-idle';
/** Dispatched on a map's canvas container for each frame the renderer draws (for tests and benchmarks). */
export const MAP_FRAME_EVENT = 'veyra-map-frame';
