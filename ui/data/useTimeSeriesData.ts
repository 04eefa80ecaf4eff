import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { TimeSeries, TimestampRecords } from './timeSeries';
import { TimeSeriesHolder, type TimeSeriesHolderOptions } from './timeSeriesHolder';

export interface Entity {
  readonly key: string;
}

export type EntityWithTimeSeries<E extends Entity> = E & { readonly timeSeries: TimeSeries | undefined };

export interface TimeSeriesData<E extends Entity> {
  readonly entities: readonly EntityWithTimeSeries<E>[];
  readonly appendRecords: (entityKey: string, records: readonly TimestampRecords[]) => void;
  readonly appendTimeSeries: TimeSeriesHolder['appendTimeSeries'];
  readonly timeSeriesByKey: ReadonlyMap<string, TimeSeries>;
  /** Grows with every change and forced redraw. */
  readonly revision: number;
}

/** The screen's series per entity, over a `TimeSeriesHolder` that lives as long as the calling view. */
export function useTimeSeriesData<E extends Entity>(entities: readonly E[], options: TimeSeriesHolderOptions = {}): TimeSeriesData<E> {
  const [holder] = useState(() => new TimeSeriesHolder(options));
  const { updateIntervalMs, rerenderIntervalMs, removeSeriesAfterUnsubscribe, normalizeBearingsForContinuousDisplay, maximumHistoryMs, measureRun } =
    options;
  useEffect(() => {
    holder.setOptions({ updateIntervalMs, rerenderIntervalMs, removeSeriesAfterUnsubscribe, normalizeBearingsForContinuousDisplay, maximumHistoryMs, measureRun });
  }, [holder, updateIntervalMs, rerenderIntervalMs, removeSeriesAfterUnsubscribe, normalizeBearingsForContinuousDisplay, maximumHistoryMs, measureRun]);
  useEffect(() => () => holder.dispose(), [holder]);
  const keys = entities.map((entity) => entity.key).join('\u0000');
  useEffect(() => {
    holder.setEntityKeys(keys === '' ? [] : keys.split('\u0000'));
  }, [holder, keys]);
  const state = useSyncExternalStore(holder.subscribe, holder.getSnapshot, holder.getSnapshot);
  const withSeries = useMemo(
    () => entities.map((entity) => ({ ...entity, timeSeries: state.seriesByKey.get(entity.key) })),
    [entities, state.seriesByKey],
  );
  return {
    entities: withSeries,
    appendRecords: holder.appendRecords,
    appendTimeSeries: holder.appendTimeSeries,
    timeSeriesByKey: state.seriesByKey,
    revision: state.revision,
  };
}
