import type { Map as MapLibreMap, MapLibreEvent } from 'maplibre-gl';
import { useEffect, useMemo, useRef, useState } from 'react';
import { pointsAreEqual, type LatLon } from '../data/geo';
import { boundsCenter, CAMERA_PADDING, cameraZoom, isValidBounds, type LatLonBounds } from './camera';

export interface MapCenteredBaseProps {
  readonly map: MapLibreMap;
  readonly bounds: LatLonBounds;
  /** Degrees clockwise from north shown up. */
  readonly bearing: number;
  readonly width: number;
  readonly height: number;
}

/** Whether a renderer event came from the user (wheel, drag, buttons) rather than from the program. */
function byUser(event: MapLibreEvent<unknown>): boolean {
  return (event as { originalEvent?: unknown }).originalEvent !== undefined;
}

/**
 * The camera: the boats' bounds fitted at the map bearing (20 px padding), or the user's zoom and
 * centre once the user zoomed or dragged. A new fit (bounds, bearing, size or style load) drops
 * the user's centre and keeps the user's zoom.
 */
export function MapCenteredBase({ map, bounds, bearing, width, height }: MapCenteredBaseProps) {
  const [userZoom, setUserZoom] = useState<number>();
  const [userCenter, setUserCenter] = useState<LatLon>();
  const shownCenter = useRef<LatLon | undefined>(undefined);
  // While the user drags or zooms, the program leaves the camera alone.
  const userMoving = useRef(false);

  const valid = isValidBounds(bounds);
  const fitKey = `${bounds.sw.lat},${bounds.sw.lon},${bounds.ne.lat},${bounds.ne.lon},${bearing},${width},${height}`;
  const fittedZoom = useMemo(() => {
    if (!valid) return undefined;
    const camera = map.cameraForBounds(
      [
        [bounds.sw.lon, bounds.sw.lat],
        [bounds.ne.lon, bounds.ne.lat],
      ],
      { padding: CAMERA_PADDING, bearing },
    );
    return camera?.zoom;
    // The fit depends on the key's values only.
  }, [map, fitKey, valid]);

  // Every new fit re-centres on the boats.
  useEffect(() => setUserCenter(undefined), [fitKey]);

  useEffect(() => {
    const onMoveStart = (event: MapLibreEvent<unknown>) => {
      if (byUser(event)) userMoving.current = true;
    };
    const onZoomEnd = (event: MapLibreEvent<unknown>) => {
      if (byUser(event)) setUserZoom(map.getZoom());
    };
    const onMoveEnd = (event: MapLibreEvent<unknown>) => {
      if (!byUser(event)) return;
      userMoving.current = false;
      const { lat, lng } = map.getCenter();
      const shown = shownCenter.current;
      if (!shown || !pointsAreEqual(lat, lng, shown.lat, shown.lon)) setUserCenter({ lat, lon: lng });
    };
    map.on('movestart', onMoveStart);
    map.on('zoomend', onZoomEnd);
    map.on('moveend', onMoveEnd);
    return () => {
      map.off('movestart', onMoveStart);
      map.off('zoomend', onZoomEnd);
      map.off('moveend', onMoveEnd);
    };
  }, [map]);

  const zoom = cameraZoom(userZoom, fittedZoom);
  const center = userCenter ?? boundsCenter(bounds);
  useEffect(() => {
    if (userMoving.current) return;
    const finite = Number.isFinite(center.lat) && Number.isFinite(center.lon);
    if (finite) shownCenter.current = center;
    map.jumpTo({ ...(finite ? { center: [center.lon, center.lat] as [number, number] } : {}), zoom, bearing, pitch: 0 });
  }, [map, center.lat, center.lon, zoom, bearing]);
  return null;
}
