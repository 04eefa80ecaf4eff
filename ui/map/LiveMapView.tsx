import './map.css';
import { memo, useMemo } from 'react';
import { InterpolationMode, type InterpolationOptions } from '../data/interpolation';
import { getBoatColor } from '../dashboard/boatColor';
import type { LiveDataViewProps } from '../dashboard/types';
import { BoatsMap, type MapBoat } from './BoatsMap';
import { styleUrlForVariant } from './mapStyles';

export interface LiveMapViewProps {
  readonly liveDataViewProps: LiveDataViewProps;
  readonly width?: number;
  readonly height?: number;
  /** The grid's style variant ("bundledStyleUrl" in the main screen). */
  readonly mapStyleVariant?: string;
}

/** Space left free at the left, right and bottom of the map area. */
const MAP_PADDING = 3;

/** The map cell: the boats with data at `now`, their tracks over the display window and the tests. */
export const LiveMapView = memo(function LiveMapView({ liveDataViewProps, width = 100, height = 100, mapStyleVariant }: LiveMapViewProps) {
  const { boats, now, visibleDuration, testRanges } = liveDataViewProps;
  const interpolationOptions = useMemo<InterpolationOptions>(
    () => ({ interpolationMode: InterpolationMode.Pad, limit: visibleDuration / 2, allowExtrapolation: true }),
    [visibleDuration],
  );
  // One list per redraw, but the same list while nothing it holds changed.
  const mapBoats = useMemo(() => {
    const withData = boats.filter((entry) => entry.timeSeries !== undefined);
    return withData.map(
      (entry, i): MapBoat => ({
        boat: entry.boat,
        color: getBoatColor(i),
        timeSeries: entry.timeSeries!,
        times: [now],
        trackRange: { start: now - visibleDuration, end: now },
      }),
    );
  }, [boats, now, visibleDuration]);
  const ranges = useMemo(() => testRanges.map((range) => ({ start: range.start, end: range.end ?? now })), [testRanges, now]);
  const styleUrl = styleUrlForVariant(mapStyleVariant);
  return (
    <div className="veyra-live-map" style={{ padding: `0 ${MAP_PADDING}px ${MAP_PADDING}px` }}>
      <BoatsMap
        width={Math.max(0, width - 2 * MAP_PADDING)}
        height={Math.max(0, height - MAP_PADDING)}
        styleUrl={styleUrl}
        boats={mapBoats}
        interpolationOptions={interpolationOptions}
        testRanges={ranges}
        visibleDuration={visibleDuration}
      />
    </div>
  );
});
