import { useCallback, useMemo } from 'react';
import { usePersistedStateJson } from '../storage/usePersistedState';
import {
  DEFAULT_MAP_MODE,
  DEFAULT_PERF_CONFIG,
  DEFAULT_TACT_CONFIG,
  DEFAULT_WIND_CONFIG,
  getSupportedModes,
  isMapMode,
  isSpeedMapConfig,
  isTactMapConfig,
  mapStorageKey,
  resolveMapConfig,
  type MapConfig,
  type MapMode,
} from './mapConfig';
import { DEFAULT_MAP_BEARING_TYPE, isMapBearingType, type MapBearingType } from './mapBearing';

export interface MapConfigState {
  readonly mapConfig: MapConfig;
  readonly supportedModes: readonly MapMode[];
  readonly bearingType: MapBearingType;
  readonly setMode: (mode: MapMode) => void;
  readonly setConfig: (config: MapConfig) => void;
  readonly setBearingType: (type: MapBearingType) => void;
}

/** The shared, persisted track colouring and bearing choices, resolved against the main boat's columns. */
export function useMapConfig(mainColumns: ReadonlySet<string>): MapConfigState {
  const [mode, setStoredMode] = usePersistedStateJson<MapMode>(mapStorageKey('last_map_mode'), DEFAULT_MAP_MODE, { validate: isMapMode });
  const [perf, setPerf] = usePersistedStateJson(mapStorageKey('last_perf_map_config'), DEFAULT_PERF_CONFIG, { validate: isSpeedMapConfig });
  const [wind, setWind] = usePersistedStateJson(mapStorageKey('last_wind_map_config'), DEFAULT_WIND_CONFIG, { validate: isSpeedMapConfig });
  const [tact, setTact] = usePersistedStateJson(mapStorageKey('last_tact_map_config'), DEFAULT_TACT_CONFIG, { validate: isTactMapConfig });
  const [bearingType, setBearingType] = usePersistedStateJson<MapBearingType>(mapStorageKey('map_bearing_type'), DEFAULT_MAP_BEARING_TYPE, {
    validate: isMapBearingType,
  });

  const stored: MapConfig = mode === 'perf' ? perf : mode === 'wind' ? wind : mode === 'tact' ? tact : { mode };
  const mapConfig = useMemo(() => resolveMapConfig(mode, stored, perf, mainColumns), [mode, stored, perf, mainColumns]);
  const supportedModes = useMemo(() => getSupportedModes(mainColumns), [mainColumns]);

  const setConfig = useCallback(
    (config: MapConfig) => {
      if (config.mode === 'perf') setPerf(config);
      else if (config.mode === 'wind') setWind(config);
      else if (config.mode === 'tact') setTact(config);
      setStoredMode(config.mode);
    },
    [setPerf, setWind, setTact, setStoredMode],
  );
  return { mapConfig, supportedModes, bearingType, setMode: setStoredMode, setConfig, setBearingType };
}
