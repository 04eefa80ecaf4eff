// The resent history after a reconnect of the live-data client: the real identity provider and
// live-data service run in a worker thread (as their own process would, so their sending does not
// block this thread), the page's client (Live2WebSocket → groupLiveDataMessage → LiveSourceRouter →
// TimeSeriesHolder with the main screen's options) runs on this thread. The service holds 10 min
// × 3 boats at 25 Hz of records shaped as the simulator sends them; the client already holds them
// too, drops its connection and gets the whole history again while live records keep arriving.
// Prints per round:
//   - the longest block of this thread (a 4 ms timer's longest late start), as a frame would see it;
//   - the total time the holder spent merging (processPending) and the longest single run;
//   - the longest handling of one message by the client (grouping, router, queueing into the holder);
//   - the time from the reconnect until every resent row is handled;
//   - that every row the service held is stored exactly once.
// Run: node --import tsx bench/online/resend.ts   (ROUNDS, default 3; MINUTES of history, default 10)
// A profile: node --cpu-prof --cpu-prof-dir=artifacts/profiles --import tsx bench/online/resend.ts
import { loadavg } from 'node:os';
import WebSocket from 'ws';
import { TimeSeriesHolder } from '../../ui/data/timeSeriesHolder';
import { LiveSourceRouter } from '../../ui/main/liveSourceRouter';
import type { WebSocketClass } from '../../ui/online/filteringWebSocket';
import { Live2WebSocket } from '../../ui/online/live2WebSocket';
import { groupLiveDataMessage } from '../../ui/online/liveDataSubscriptions';
import { startTestLiveService } from '../../ui/online/testLiveService';
import type { LiveItem } from '../../services/live/liveHub';
import { reportFigure } from '../lib/figures';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const MINUTES = Number(process.env.MINUTES ?? 10);
const RATE_HZ = 25;
const BOATS = ['Boat_resend1', 'Boat_resend2', 'Boat_resend3'];
const BENCHMARK = 'online-resend';

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const round6 = (value: number) => Math.round(value * 1e6) / 1e6;

/** The simulator's online record: its 24 metrics, six decimals, drifting a little with time. */
function simulatorRecords(boat: number, t: number): Record<string, number> {
  const s = t / 1000;
  const heading = (200 + 30 * Math.sin(s / 40) + boat * 3 + 360) % 360;
  const twd = (180 + 8 * Math.sin(s / 300)) % 360;
  const speed = 6.5 + 0.4 * Math.sin(s / 7 + boat);
  return {
    Lat: round6(54.3 + s * 1e-6 + boat * 1e-4),
    Lon: round6(10.15 + s * 1.3e-6),
    Heading: round6(heading),
    COG: round6((heading + 2) % 360),
    SOG: round6(speed * 0.98),
    BoatSpeed: round6(speed),
    AWA: round6(-28 + Math.sin(s)),
    AWS: round6(17.3 + Math.sin(s / 3)),
    TWA: round6(-42 + Math.sin(s / 5)),
    TWS: round6(12.1 + Math.sin(s / 11)),
    TWD: round6(twd),
    Heel: round6(18 + Math.sin(s / 2)),
    Trim: round6(0.4 + 0.1 * Math.sin(s)),
    Rudder: round6(2 * Math.sin(s / 1.7)),
    Leeway: round6(3.1 + 0.2 * Math.sin(s)),
    VMG: round6(speed * 0.74),
    ROT: round6(Math.cos(s / 40) * 0.75),
    TargetTWA: 42.5,
    TargetBoatSpeed: 6.8,
    VMGPercOfTarget: round6(96 + 3 * Math.sin(s / 9)),
    CurrentDirection: 95,
    CurrentSpeed: 0.4,
    MagneticVariation: 3.2,
    Depth: round6(14 + Math.sin(s / 60)),
  };
}

function quantile(values: readonly number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? Number.NaN;
}

const live = await startTestLiveService();
const start = Date.now() - MINUTES * 60_000;
let nextTime = start;

/** Publishes every boat's records up to `until` (source times on a 40 ms grid). */
function publishUntil(until: number): void {
  for (; nextTime <= until; nextTime += 1000 / RATE_HZ) {
    BOATS.forEach((boatKey, boat) => {
      const item: LiveItem = { boatKey, sourceTimestamp: nextTime, gatewayTimestamp: Date.now(), records: simulatorRecords(boat, nextTime) };
      live.publish(item);
    });
  }
}
publishUntil(Date.now());

const holder = new TimeSeriesHolder({ updateIntervalMs: 500, rerenderIntervalMs: 1000, normalizeBearingsForContinuousDisplay: true, maximumHistoryMs: 3_600_000 });
holder.setEntityKeys(BOATS);
const merges: number[] = [];
const processPending = holder.processPending.bind(holder);
holder.processPending = (now?: number) => {
  const t0 = performance.now();
  processPending(now);
  merges.push(performance.now() - t0);
};
const router = new LiveSourceRouter({ appendRecords: holder.appendRecords, getDefaultPreferredSource: () => 'udp' });
let delivered = 0;
/** Every source time the client got, per boat: what the series must hold, each once. */
const received = new Map<string, Set<number>>(BOATS.map((boat) => [boat, new Set()]));
/** When a message last carried resent records (older than `resentBefore`). */
let resentBefore = -Infinity;
let lastResentAt = -Infinity;
const handling: number[] = [];
const client = new Live2WebSocket(`ws://127.0.0.1:${live.port}/live`, {
  webSocketImpl: WebSocket as unknown as WebSocketClass,
  getAuthorizationHeader: async () => live.authorization,
  onDataReceived: (message) => {
    const t0 = performance.now();
    for (const [key, items] of groupLiveDataMessage(message, Date.now())) {
      delivered += items.length;
      for (const item of items) {
        received.get(key)?.add(item.sourceTimestamp as number);
        if ((item.sourceTimestamp as number) < resentBefore) lastResentAt = performance.now();
      }
      router.handleOnlineRecords(key, items);
    }
    handling.push(performance.now() - t0);
  },
});

const rowsOf = (boat: string) => holder.getSnapshot().seriesByKey.get(boat)?.length ?? 0;
const caughtUp = () => BOATS.every((boat) => rowsOf(boat) === received.get(boat)?.size);
async function waitFor(condition: () => boolean, what: string, ms = 120_000): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(20);
  }
}

// Live records at 25 Hz per boat through the whole run.
const feed = setInterval(() => publishUntil(Date.now()), 1000 / RATE_HZ);
await client.subscribe({ boatKeys: BOATS, resendDataHistory: true });
await waitFor(() => delivered > (MINUTES * 60 * RATE_HZ - 500) * BOATS.length && caughtUp(), 'the first history');
await delay(1500);
console.log(`resend bench: load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}; ${MINUTES} min × ${BOATS.length} boats at ${RATE_HZ} Hz`);

const blocks: number[] = [];
const totals: number[] = [];
const longestRuns: number[] = [];
const longestMessages: number[] = [];
for (let round = 1; round <= ROUNDS; round++) {
  merges.length = 0;
  handling.length = 0;
  // A 4 ms timer stands in for the frames: how late it starts is how long this thread was blocked.
  let longest = 0;
  let expected = performance.now() + 4;
  const ticker = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - expected);
    expected = now + 4;
  }, 4);
  const deliveredBefore = delivered;
  resentBefore = Date.now() - 5000;
  lastResentAt = -Infinity;
  const t0 = performance.now();
  client.reconnect();
  // Caught up: resent records came, none for a second, and the series hold every row received.
  let caughtUpAt = Number.NaN;
  await waitFor(() => {
    const done = lastResentAt > t0 && caughtUp();
    if (!done) caughtUpAt = Number.NaN;
    else if (Number.isNaN(caughtUpAt)) caughtUpAt = performance.now();
    return done && performance.now() - lastResentAt > 1000;
  }, 'the resent history');
  const elapsed = caughtUpAt - t0;
  const mergeRuns = merges.length;
  await delay(200);
  clearInterval(ticker);
  const mergeTotal = merges.slice(0, mergeRuns).reduce((sum, ms) => sum + ms, 0);
  const handlingTotal = handling.reduce((sum, ms) => sum + ms, 0);
  holder.processPending(); // live records of the last update interval
  const exact = BOATS.every((boat) => {
    const series = holder.getSnapshot().seriesByKey.get(boat);
    const times = [...(received.get(boat) ?? [])].sort((a, b) => a - b);
    return series !== undefined && series.length === times.length && times.every((time, i) => series.getIndexValue(i) === time);
  });
  if (!exact) {
    for (const boat of BOATS) {
      const series = holder.getSnapshot().seriesByKey.get(boat);
      const times = [...(received.get(boat) ?? [])].sort((a, b) => a - b);
      const rows = series ? Array.from({ length: series.length }, (_, i) => series.getIndexValue(i)) : [];
      const firstDiff = times.findIndex((time, i) => rows[i] !== time);
      console.log(`    ${boat}: ${rows.length} rows, ${times.length} times received; first difference at ${firstDiff}: row ${rows[firstDiff]} vs ${times[firstDiff]}`);
    }
  }
  blocks.push(longest);
  totals.push(mergeTotal);
  longestRuns.push(Math.max(...merges.slice(0, mergeRuns)));
  longestMessages.push(Math.max(...handling));
  console.log(
    `  round ${round}: ${delivered - deliveredBefore} records (resent and live); longest block ${longest.toFixed(0)} ms; ` +
      `merging ${mergeTotal.toFixed(0)} ms in ${mergeRuns} runs (longest ${Math.max(...merges.slice(0, mergeRuns)).toFixed(0)} ms); ` +
      `client handling ${handlingTotal.toFixed(0)} ms in ${handling.length} messages (longest ${Math.max(...handling).toFixed(1)} ms); ` +
      `reconnect → caught up ${elapsed.toFixed(0)} ms; every row once: ${exact ? 'yes' : 'NO'}`,
  );
}
reportFigure(BENCHMARK, { name: `longest main-thread block while ${MINUTES} min × 3 boats × 25 Hz are resent, worst of ${ROUNDS}`, value: Math.max(...blocks), unit: 'ms' });
reportFigure(BENCHMARK, { name: `holder merge time of the resent history, median of ${ROUNDS}`, value: quantile(totals, 0.5), unit: 'ms' });
reportFigure(BENCHMARK, { name: `longest single holder run during the resend, worst of ${ROUNDS}`, value: Math.max(...longestRuns), unit: 'ms' });
// A page gets each message as a task of its own; Node may hand several to one turn of its loop.
reportFigure(BENCHMARK, { name: `longest handling of one message (≤ 500 records) by the client, worst of ${ROUNDS}`, value: Math.max(...longestMessages), unit: 'ms' });

clearInterval(feed);
client.close();
holder.dispose();
await live.stop();
