import { memo, useLayoutEffect } from 'react';
import { formatMetricValue } from '../data/format';
import { markFirstLiveNumber } from '../shell/startMarks';
import { getBoatColor } from './boatColor';
import type { CellViewProps } from './LiveDataGridView';
import { currentMetricValue, endedTestsNewestFirst, rangeAverage } from './numberValues';

/** The current value of one metric for every boat, side by side, with each test's average below. */
export const LiveNumberView = memo(function LiveNumberView({ cell, liveDataViewProps }: CellViewProps) {
  const { boats, now, visibleDuration, averageDuration, activeTestDuration, testRanges } = liveDataViewProps;
  const metric = cell.metric ?? 'SOG';
  const window = activeTestDuration ?? averageDuration;
  const tests = endedTestsNewestFirst(testRanges);
  const values = boats.map(({ timeSeries }) => currentMetricValue(timeSeries, metric, now, visibleDuration, window));
  const live = values.some((value) => value !== undefined);
  useLayoutEffect(() => {
    if (live) markFirstLiveNumber();
  }, [live]);
  return (
    <div className="veyra-number-view">
      {boats.map(({ boat, timeSeries }, index) => (
        <div key={boat.key} className="veyra-number-column" data-boat={boat.key}>
          <div className="veyra-number-value" style={{ color: getBoatColor(index) }}>
            {formatMetricValue(values[index], metric, boat, undefined, true)}
          </div>
          {tests.map((test) => (
            <div key={test.start} className="veyra-number-test">
              {formatMetricValue(rangeAverage(timeSeries, metric, test.start, test.end), metric, boat, undefined, true)}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
});
