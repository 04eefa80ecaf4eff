import { memo, useEffect, useId, useLayoutEffect, useRef } from 'react';
import { getBoatColor } from './boatColor';
import type { CellViewProps } from './LiveDataGridView';
import { LineGraph, type LineGraphData, type LineGraphTest } from './LineGraph';
import { LinePaths } from './lineChartData';
import { rangeAverage } from './numberValues';
import type { LiveDataViewProps } from './types';

/**
 * What the chart draws for one redraw: lines per boat over the window and the tests in view.
 * `lines` holds each boat's line from the last redraw (by boat key), which is extended where it can be.
 */
export function lineChartData(metric: string, props: LiveDataViewProps, width: number, height: number, lines: Map<string, LinePaths> = new Map()): LineGraphData {
  const { boats, now, visibleDuration, averageDuration, activeTestDuration, testRanges } = props;
  const start = now - (activeTestDuration ?? visibleDuration);
  const end = now;
  const lineBoats = boats.map(({ boat, timeSeries }, index) => {
    let line = lines.get(boat.key);
    if (!line) lines.set(boat.key, (line = new LinePaths()));
    return { color: getBoatColor(index), stats: timeSeries ? line.update(timeSeries, start, end, metric, averageDuration) : undefined };
  });
  for (const key of lines.keys()) if (!boats.some(({ boat }) => boat.key === key)) lines.delete(key);
  const tests: LineGraphTest[] = [];
  for (const range of testRanges) {
    if (range.end === undefined || range.end < start || range.start > end) continue;
    const rangeEnd = range.end;
    tests.push({
      start: range.start,
      end: rangeEnd,
      averages: boats.map(({ timeSeries }) =>
        timeSeries && (timeSeries.lastIndexValue ?? Number.NEGATIVE_INFINITY) >= rangeEnd ? rangeAverage(timeSeries, metric, range.start, rangeEnd) : undefined,
      ),
    });
  }
  return { width, height, metric, start, end, boats: lineBoats, tests, mainBoat: boats[0]?.boat };
}

/** One metric over the display window, one line per boat, with min/max and tests. */
export const LiveLineChartView = memo(function LiveLineChartView({ cell, liveDataViewProps, width = 100, height = 100 }: CellViewProps) {
  const container = useRef<HTMLDivElement>(null);
  const graph = useRef<LineGraph | null>(null);
  const lines = useRef(new Map<string, LinePaths>());
  const clipId = `clip-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const metric = cell.metric ?? 'SOG';

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const created = new LineGraph(element, clipId);
    graph.current = created;
    created.update(lineChartData(metric, liveDataViewProps, width, height, lines.current));
    return () => {
      created.destroy();
      graph.current = null;
    };
    // The chart is made once per mount; later props reach it through the layout effect below.
  }, [clipId]);

  useLayoutEffect(() => {
    graph.current?.update(lineChartData(metric, liveDataViewProps, width, height, lines.current));
  }, [metric, liveDataViewProps, width, height]);

  return <div ref={container} className="veyra-line-chart" style={{ width, height }} />;
});
