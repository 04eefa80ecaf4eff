// Gain/loss computation for one redraw of a gain/loss cell: two boats at 25 Hz with one hour of
// data and ten finished tests of five minutes, plus the current distances.
// Run: npx tsx bench/dashboard/gainloss.bench.ts   Options: RUNS (default 200), TESTS (10), RATE (25).

import { makeTimeSeriesFromTimestampsRecords } from '../../ui/data/timeSeries';
import { calculateDistanceGainLoss, calculateTestGainLosses } from '../../ui/dashboard/gainLoss';
import type { LiveBoatEntry, TestRange } from '../../ui/dashboard/types';
import { SailingBoat } from '../../ui/harness/sailingData';
import { reportFigure } from '../lib/figures';

const runs = Number(process.env.RUNS ?? 200);
const testCount = Number(process.env.TESTS ?? 10);
const rate = Number(process.env.RATE ?? 25);
const HOUR = 3_600_000;

function percentile(sorted: readonly number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1) + 0.5))] ?? Number.NaN;
}

const end = Date.UTC(2026, 5, 1, 13);
const start = end - HOUR;
const boats: LiveBoatEntry[] = ['Vesper', 'Halcyon'].map((name, i) => ({
  boat: { key: name, name, boatLength: 10, gpsOffset: 0.5 },
  timeSeries: makeTimeSeriesFromTimestampsRecords(new SailingBoat(7 + i, start, 1 - 0.015 * i).advance(end, rate)),
}));
// Ten five-minute tests, one every six minutes, ending before the latest data.
const tests: TestRange[] = Array.from({ length: testCount }, (_, i) => ({ start: start + 60_000 + i * 360_000, end: start + 360_000 + i * 360_000 }));
const now = end - 500;

const times: number[] = [];
let failed = 0;
for (let i = 0; i < runs + 20; i++) {
  const t0 = performance.now();
  const current = calculateDistanceGainLoss(boats, now, 60_000);
  const results = calculateTestGainLosses(boats, tests, current.commonTime, now, 60_000);
  const t1 = performance.now();
  if (i >= 20) times.push(t1 - t0);
  if (i === 0) failed = results.filter((r) => r.error !== undefined).length;
}
times.sort((a, b) => a - b);
const rows = boats.map((b) => b.timeSeries?.length ?? 0).join(', ');
console.log(`gain/loss: 2 boats × ${rate} Hz × 1 h (rows ${rows}), ${testCount} tests of 5 min (${failed} with a message), ${runs} runs`);
reportFigure('dashboard-gainloss', { name: `gain/loss per redraw p95, 2 boats × ${rate} Hz × 1 h, ${testCount} tests`, value: percentile(times, 0.95), unit: 'ms' });
console.log(`  per redraw: median ${percentile(times, 0.5).toFixed(3)} ms   p95 ${percentile(times, 0.95).toFixed(3)} ms   max ${(times.at(-1) ?? NaN).toFixed(3)} ms`);
