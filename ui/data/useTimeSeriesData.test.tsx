// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useTimeSeriesData, type TimeSeriesData } from './useTimeSeriesData';

const boats = [{ key: 'b1', name: 'First' }, { key: 'b2', name: 'Second' }];
let latest: TimeSeriesData<(typeof boats)[number]> | undefined;

function Boats() {
  latest = useTimeSeriesData(boats, { updateIntervalMs: 0 });
  return (
    <ul>
      {latest.entities.map((boat) => (
        <li key={boat.key}>
          {boat.name}: {boat.timeSeries?.length ?? 'no data'}
        </li>
      ))}
    </ul>
  );
}

afterEach(cleanup);

describe('useTimeSeriesData', () => {
  it('hands each entity its series as records arrive', () => {
    render(<Boats />);
    expect(screen.getByText('First: no data')).toBeTruthy();
    act(() => latest?.appendRecords('b1', [{ receivedTimestamp: 1000, records: { SOG: 5 } }, { receivedTimestamp: 2000, records: { SOG: 6 } }]));
    expect(screen.getByText('First: 2')).toBeTruthy();
    expect(screen.getByText('Second: no data')).toBeTruthy();
    expect(latest?.timeSeriesByKey.get('b1')?.getColumnValues('SOG')).toEqual([5, 6]);
  });
});
