import type { TimeSeries } from '../data/timeSeries';
import type { TestRange } from './testRanges';

export type { TestRange } from './testRanges';

/** A boat as the views know it. */
export interface BoatInfo {
  readonly key: string;
  /** Empty when unknown. */
  readonly name: string;
  /** Metres. */
  readonly boatLength?: number;
  /** Distance of the GPS antenna from the stern, as a fraction of the boat length. */
  readonly gpsOffset?: number;
}

export interface LiveBoatEntry {
  readonly boat: BoatInfo;
  readonly timeSeries?: TimeSeries;
}

/** The live inputs handed unchanged to every cell view of a page. */
export interface LiveDataViewProps {
  /** In the main screen's order; the first is the main boat. */
  readonly boats: readonly LiveBoatEntry[];
  /** Wall-clock time minus the delay, epoch milliseconds. */
  readonly now: number;
  /** Display window, milliseconds. */
  readonly visibleDuration: number;
  /** Averaging window, milliseconds; absent when the setting is 0. */
  readonly averageDuration?: number;
  /** Time since the active test started; absent without an active test. */
  readonly activeTestDuration?: number;
  readonly testRanges: readonly TestRange[];
}
