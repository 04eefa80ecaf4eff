import { formatBearing } from '../data/format';
import { meanBearing } from '../data/statistics';
import type { TimeRange, TimeSeries } from '../data/timeSeries';

/** Which direction the map shows up. */
export type MapBearingType = 'CourseUp' | 'StartLine' | 'TWDAvgUp' | 'TWDAtStartUp' | 'NorthUp';

export const MAP_BEARING_TYPES: ReadonlyArray<{ readonly type: MapBearingType; readonly long: string; readonly short: string }> = [
  { type: 'CourseUp', long: 'Course Up', short: 'Course' },
  { type: 'StartLine', long: 'Start Line Up', short: 'Line' },
  { type: 'TWDAvgUp', long: 'Average TWD Up', short: 'Avg TWD' },
  { type: 'TWDAtStartUp', long: 'TWD At Gun Up', short: 'TWD Gun' },
  { type: 'NorthUp', long: 'North Up', short: 'North' },
];

export const DEFAULT_MAP_BEARING_TYPE: MapBearingType = 'TWDAvgUp';

export function isMapBearingType(value: unknown): value is MapBearingType {
  return MAP_BEARING_TYPES.some(({ type }) => type === value);
}

/** The types this view offers: the wind ones when the main boat has a TWD column, and North Up. */
export function offeredBearingTypes(mainSeries: TimeSeries | undefined): MapBearingType[] {
  return mainSeries?.hasColumn('TWD') ? ['TWDAvgUp', 'TWDAtStartUp', 'NorthUp'] : ['NorthUp'];
}

/** The chosen type when offered, else the first offered one. */
export function effectiveBearingType(chosen: MapBearingType, offered: readonly MapBearingType[]): MapBearingType {
  return offered.includes(chosen) ? chosen : (offered[0] ?? 'NorthUp');
}

/** The map bearing in [0, 360): the circular mean of the main boat's TWD over its track range for "TWDAvgUp", else 0. */
export function mapBearingFor(type: MapBearingType, mainSeries: TimeSeries | undefined, trackRange: TimeRange | undefined): number {
  if (type !== 'TWDAvgUp' || !mainSeries || !trackRange) return 0;
  const mean = meanBearing(mainSeries.getColumnValues('TWD', trackRange));
  return mean === undefined ? 0 : formatBearing(mean);
}
