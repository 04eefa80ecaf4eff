import { memo, useMemo } from 'react';
import { formatNumber, NOT_AVAILABLE } from '../data/format';
import { formatDurationMs, formatTimeHm } from '../data/time';
import { calculateDistanceGainLoss, calculateTestGainLosses, type GainLossBoat, type TestGainLoss } from './gainLoss';
import type { CellViewProps } from './LiveDataGridView';

/** Whole metres with a sign, "+" for zero too: +12 m, -3 m. */
export function formatGain(value: number | undefined): string {
  if (value === undefined || !Number.isFinite(value)) return NOT_AVAILABLE;
  const rounded = Math.round(value);
  return `${rounded >= 0 ? '+' : '-'}${formatNumber(Math.abs(rounded), 0)} m`;
}

function formatDistance(value: number | undefined): string {
  return value === undefined ? NOT_AVAILABLE : `${formatNumber(Math.round(value), 0)} m`;
}

function perMinute(value: number | undefined, durationMs: number): number | undefined {
  return value === undefined || !(durationMs > 0) ? undefined : value / (durationMs / 60_000);
}

export interface GainLossTableProps {
  readonly mainName: string;
  readonly referenceName: string;
  readonly upwind: boolean;
  readonly gains: GainLossBoat;
  readonly durationMs: number;
}

/** The main boat's gains on the reference boat in one test: total and per minute. */
export function GainLossTable({ mainName, referenceName, upwind, gains, durationMs }: GainLossTableProps) {
  const { forwardGain, windwardGain, vmgGain } = gains;
  return (
    <>
      <div className="veyra-gainloss-heading">
        <b>{mainName}</b>
        {' gains relative to'} <b>{referenceName}</b> {' in'} Meters
      </div>
      <table className="veyra-gainloss-table">
        <thead>
          <tr>
            <th className="veyra-gainloss-corner" />
            <th>Forward</th>
            <th>{upwind ? 'Up' : 'Down'}</th>
            <th>VMG</th>
          </tr>
        </thead>
        <tbody>
          <tr className="veyra-gainloss-total">
            <th scope="row">Gain (total)</th>
            <td>{formatGain(forwardGain)}</td>
            <td>{formatGain(windwardGain)}</td>
            <td>
              <b>{formatGain(vmgGain)}</b>
            </td>
          </tr>
          <tr>
            <th scope="row">Gain (per Minute)</th>
            <td>{formatGain(perMinute(forwardGain, durationMs))}</td>
            <td>{formatGain(perMinute(windwardGain, durationMs))}</td>
            <td>{formatGain(perMinute(vmgGain, durationMs))}</td>
          </tr>
        </tbody>
      </table>
    </>
  );
}

function TestSection({ test, mainName, referenceName }: { test: TestGainLoss; mainName: string; referenceName: string }) {
  const durationMs = test.end - test.start;
  const main = test.result?.boats[0];
  return (
    <div className="veyra-gainloss-test" data-test-start={test.start}>
      <p>
        Test @ {formatTimeHm(test.start)} ({formatDurationMs(durationMs / 1000)})
      </p>
      {test.error !== undefined || !test.result || !main ? (
        <p className="veyra-gainloss-error">{test.error}</p>
      ) : (
        <GainLossTable mainName={mainName} referenceName={referenceName} upwind={test.result.bearings.upwind} gains={main} durationMs={durationMs} />
      )}
    </div>
  );
}

/** Two-boat testing: how far the other boats are from the main boat now, and per test the main boat's gains on the second boat. */
export const LiveGainLossView = memo(function LiveGainLossView({ liveDataViewProps }: CellViewProps) {
  const { boats, now, visibleDuration, testRanges } = liveDataViewProps;
  const { distances, tests } = useMemo(() => {
    if (boats.length < 2) return { distances: [], tests: [] };
    const current = calculateDistanceGainLoss(boats, now, visibleDuration);
    return { distances: current.distances, tests: calculateTestGainLosses(boats, testRanges, current.commonTime, now, visibleDuration) };
  }, [boats, now, visibleDuration, testRanges]);
  const [main, reference] = boats;
  if (!main || !reference) {
    return (
      <div className="veyra-gainloss-view">
        <p>Select boat to compare to</p>
      </div>
    );
  }
  return (
    <div className="veyra-gainloss-view">
      <p className="veyra-gainloss-distances">
        Distance to {main.boat.name}: {distances.slice(1).map(formatDistance).join(', ')}
      </p>
      {tests.map((test, index) => (
        <TestSection key={`${test.start}-${index}`} test={test} mainName={main.boat.name} referenceName={reference.boat.name} />
      ))}
      {tests.length === 0 && <p>Start test to compare gains</p>}
    </div>
  );
});
