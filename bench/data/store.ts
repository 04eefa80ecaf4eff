/**
 * Time-series store benchmark; prints its figures and never fails on a time.
 *   node --expose-gc --import tsx bench/data/store.ts
 * Options (environment): BOATS (10), HISTORY_MINUTES (60), PARTS (holder,memory,chart,merge).
 */
import { performance, PerformanceObserver, type PerformanceEntry } from 'node:perf_hooks';
import { getHeapSpaceStatistics } from 'node:v8';
import { InterpolationMode } from '../../ui/data/interpolation';
import { TimeSeriesRows, type TimeSeries, type TimestampRecords } from '../../ui/data/timeSeries';
import { TimeSeriesHolder } from '../../ui/data/timeSeriesHolder';
import { reportFigure } from '../lib/figures';

const BOATS = Number(process.env.BOATS ?? 10);
const HISTORY_MINUTES = Number(process.env.HISTORY_MINUTES ?? 60);
const HOUR = 3_600_000;
const RATE_HZ = 25;
const BATCH_MS = 500;
const START = Date.UTC(2026, 0, 1, 10);

const gc = (globalThis as { gc?: () => void }).gc;

function memoryInUse(): number {
  gc?.();
  gc?.();
  const usage = process.memoryUsage();
  return usage.heapUsed + usage.arrayBuffers;
}

function quantileOf(samples: readonly number[], p: number): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] as number;
}

const figure = (name: string, value: number, unit: string, atMost?: number) => reportFigure('data', { name, value, unit, atMost });

const mb = (bytes: number) => `${(bytes / 1_048_576).toFixed(1)} MB`;
const ms = (value: number) => `${value.toFixed(3)} ms`;

/** Deterministic pseudo-random numbers. */
function makeRandom(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => (state = (state * 1664525 + 1013904223) >>> 0) / 2 ** 32;
}

const DENSE_COLUMNS = ['Heading', 'COG', 'TWD', 'TWA', 'AWA', 'BoatSpeed', 'SOG', 'TWS', 'AWS', 'Lat', 'Lon', 'Heel', 'Trim'];
while (DENSE_COLUMNS.length < 100) DENSE_COLUMNS.push(`Channel${DENSE_COLUMNS.length}`);

/** Expedition-like traffic: every record carries all 100 channels. */
function denseSource(seed: number): (time: number) => TimestampRecords {
  const random = makeRandom(seed);
  const state = DENSE_COLUMNS.map(() => random() * 360);
  return (time) => {
    const records: Record<string, number> = {};
    DENSE_COLUMNS.forEach((column, i) => {
      const value = (state[i] as number) + (random() - 0.5) * 4;
      state[i] = value;
      records[column] = i < 3 ? ((value % 360) + 360) % 360 : value;
    });
    return { receivedTimestamp: time, sourceTimestamp: time, records };
  };
}

const SPARSE_COLUMNS = Array.from({ length: 40 }, (_, i) => (i === 0 ? 'Heading' : i === 1 ? 'COG' : `Nmea${i}`));

/** NMEA-like traffic: one sentence per record, 2–3 values from 40 columns in all. */
function sparseSource(seed: number): (time: number) => TimestampRecords {
  const random = makeRandom(seed);
  return (time) => {
    const records: Record<string, number> = {};
    const count = random() < 0.5 ? 2 : 3;
    const first = Math.floor(random() * (SPARSE_COLUMNS.length - count));
    for (let i = 0; i < count; i++) records[SPARSE_COLUMNS[first + i] as string] = random() * 360;
    return { receivedTimestamp: time, records };
  };
}

/** CPU time (user + system) of the runs that `feed` measured last, in milliseconds. */
const cpuTimes: number[] = [];
/** Minor page faults (fresh memory touched) of each run that `feed` measured last. */
const pageFaults: number[] = [];
/** Bytes allocated in the young generation by each run that `feed` measured last (runs during which it was collected are left out). */
const allocations: number[] = [];

function youngBytes(): number {
  let bytes = 0;
  for (const space of getHeapSpaceStatistics()) if (space.space_name === 'new_space' || space.space_name === 'new_large_object_space') bytes += space.space_used_size;
  return bytes;
}

/** Garbage collections seen so far; PerformanceObserver hands them over once the event loop turns. */
const collections: PerformanceEntry[] = [];
new PerformanceObserver((list) => collections.push(...list.getEntries())).observe({ entryTypes: ['gc'] });
const nextTurn = () => new Promise((done) => setTimeout(done, 50));

/** Feeds `durationMs` of traffic into the holder in 500 ms batches; returns the run times of the batches after `measureFrom`. */
function feed(
  holder: TimeSeriesHolder,
  clock: { now: number },
  sources: readonly ((time: number) => TimestampRecords)[],
  rateHz: number,
  durationMs: number,
  measureFrom: number,
): number[] {
  const runTimes: number[] = [];
  cpuTimes.length = 0;
  pageFaults.length = 0;
  allocations.length = 0;
  const step = 1000 / rateHz;
  const end = clock.now + durationMs;
  let next = clock.now;
  while (clock.now < end) {
    clock.now += BATCH_MS;
    const batches = sources.map(() => [] as TimestampRecords[]);
    for (; next < clock.now; next += step) sources.forEach((source, i) => (batches[i] as TimestampRecords[]).push(source(next)));
    batches.forEach((records, i) => holder.appendRecords(`boat${i}`, records));
    const young0 = youngBytes();
    const t0 = performance.now();
    const cpu0 = process.cpuUsage();
    const faults0 = process.resourceUsage().minorPageFault;
    holder.processPending(clock.now);
    const elapsed = performance.now() - t0;
    const cpu = process.cpuUsage(cpu0);
    const faults = process.resourceUsage().minorPageFault - faults0;
    const allocated = youngBytes() - young0;
    if (clock.now >= measureFrom) {
      runTimes.push(elapsed);
      cpuTimes.push((cpu.user + cpu.system) / 1000);
      pageFaults.push(faults);
      if (allocated >= 0) allocations.push(allocated);
    }
  }
  return runTimes;
}

function holderFor(clock: { now: number }): TimeSeriesHolder {
  return new TimeSeriesHolder(
    { updateIntervalMs: 1e9, normalizeBearingsForContinuousDisplay: true, maximumHistoryMs: HOUR },
    () => clock.now,
  );
}

function seriesBytes(holder: TimeSeriesHolder): number {
  let bytes = 0;
  for (const series of holder.getSnapshot().seriesByKey.values()) bytes += (series as TimeSeriesRows).byteSize();
  return bytes;
}

function countValues(series: TimeSeries): number {
  let values = 0;
  for (let p = 0; p < series.length; p++) for (const column of series.columns) if (series.getColumnValue(p, column) !== undefined) values++;
  return values;
}

async function holderRunBenchmark(): Promise<void> {
  const clock = { now: START };
  const holder = holderFor(clock);
  const before = memoryInUse();
  const sources = Array.from({ length: BOATS }, (_, i) => denseSource(i + 1));
  const historyMs = HISTORY_MINUTES * 60_000;
  const t0 = performance.now();
  const filling = feed(holder, clock, sources, RATE_HZ, historyMs, START);
  const fillSeconds = (performance.now() - t0) / 1000;
  const steadyFrom = performance.now();
  const steady = feed(holder, clock, sources, RATE_HZ, 120_000, clock.now);
  const steadyTo = performance.now();
  const steadyCpu = [...cpuTimes];
  const steadyFaults = [...pageFaults];
  const steadyAllocations = [...allocations];
  await nextTurn();
  const pauses = collections.filter((entry) => entry.startTime >= steadyFrom && entry.startTime < steadyTo).map((entry) => entry.duration);
  const after = memoryInUse();
  const first = holder.getSnapshot().seriesByKey.get('boat0') as TimeSeriesRows;
  console.log(`\nHolder: ${BOATS} boats × ${RATE_HZ} Hz × ${DENSE_COLUMNS.length} columns, ${HISTORY_MINUTES} min history, batch every ${BATCH_MS} ms`);
  console.log(`  rows per boat: ${first.length}, chunk views: ${first.viewCount}`);
  console.log(`  filling (${filling.length} runs, ${fillSeconds.toFixed(1)} s): median ${ms(quantileOf(filling, 0.5))}, p99 ${ms(quantileOf(filling, 0.99))}`);
  console.log(`  one run with full history and trimming (${steady.length} runs): median ${ms(quantileOf(steady, 0.5))}, p99 ${ms(quantileOf(steady, 0.99))}, max ${ms(Math.max(...steady))}`);
  console.log(`    CPU time of those runs (less sensitive to other load): median ${ms(quantileOf(steadyCpu, 0.5))}, p99 ${ms(quantileOf(steadyCpu, 0.99))}`);
  console.log(`    page faults per run (fresh memory touched, costly on a virtual machine): median ${quantileOf(steadyFaults, 0.5)}, p99 ${quantileOf(steadyFaults, 0.99)}, max ${Math.max(...steadyFaults)}`);
  console.log(`    allocated per run (young generation): median ${(quantileOf(steadyAllocations, 0.5) / 1024).toFixed(1)} kB`);
  console.log(`    garbage collections meanwhile (bench's own records included): ${pauses.length}, longest ${ms(Math.max(0, ...pauses))}, total ${ms(pauses.reduce((a, b) => a + b, 0))}`);
  console.log(`  memory: ${mb(after - before)} measured (heap + array buffers), ${mb(seriesBytes(holder))} in chunk arrays`);
  const load = `${BOATS} boats × ${RATE_HZ} Hz × ${DENSE_COLUMNS.length} columns, ${HISTORY_MINUTES} min history`;
  figure(`holder run median, ${load}`, quantileOf(steady, 0.5), 'ms');
  // The target holds for the default load only.
  figure(`holder run p99, ${load}`, quantileOf(steady, 0.99), 'ms', BOATS === 10 && HISTORY_MINUTES === 60 ? 8 : undefined);
  figure(`holder run CPU p99, ${load}`, quantileOf(steadyCpu, 0.99), 'ms');
  figure(`holder run page faults p99, ${load}`, quantileOf(steadyFaults, 0.99), 'faults');
  figure(`holder run allocation median, ${load}`, quantileOf(steadyAllocations, 0.5) / 1024, 'kB');
  figure(`longest collection pause in ${steady.length} runs, ${load}`, Math.max(0, ...pauses), 'ms');
  holder.dispose();
}

function memoryPerBoatHour(name: string, source: (time: number) => TimestampRecords, rateHz: number): TimeSeries {
  const clock = { now: START };
  const holder = holderFor(clock);
  const before = memoryInUse();
  feed(holder, clock, [source], rateHz, HOUR, Infinity);
  const after = memoryInUse();
  const series = holder.getSnapshot().seriesByKey.get('boat0') as TimeSeriesRows;
  const values = countValues(series);
  const measured = after - before;
  figure(`memory per boat-hour, ${name}`, measured / 1_048_576, 'MB');
  console.log(`\nMemory per boat-hour, ${name}: ${series.length} rows, ${series.columns.length} columns, ${values} values`);
  console.log(
    `  measured ${mb(measured)} = ${(measured / values).toFixed(2)} B/value; chunk arrays ${mb(series.byteSize())} = ${(series.byteSize() / values).toFixed(2)} B/value` +
      `; rows × columns × 8 B would be ${mb(series.length * series.columns.length * 8)}`,
  );
  holder.dispose();
  return series;
}

/** Keeps the values read from being optimised away. */
let checksum = 0;

function chartRedrawBenchmark(series: TimeSeries): void {
  const end = series.lastIndexValue as number;
  const window = { firstIndexValue: end - 60_000, lastIndexValue: end, includeOutsideRange: true };
  const cases = [
    ['no damping', undefined, 'BoatSpeed'],
    ['damping 1 s', { before: 1000 }, 'BoatSpeed'],
    ['damping 5 s', { before: 5000 }, 'BoatSpeed'],
    ['damping 5 s, circular (Heading)', { before: 5000 }, 'Heading'],
  ] as const;
  console.log(`\nChart redraw: cursorIterator over 60 s at ${RATE_HZ} Hz, one column`);
  for (const [name, damping, column] of cases) {
    const times: number[] = [];
    let points = 0;
    let sink = 0;
    for (let i = 0; i < 60; i++) {
      const t0 = performance.now();
      points = 0;
      for (const cursor of series.cursorIterator(window)) {
        sink += cursor.getColumnValue(column, damping) ?? 0;
        points++;
      }
      times.push(performance.now() - t0);
    }
    console.log(`  ${name}: ${points} points, median ${ms(quantileOf(times, 0.5))}, p99 ${ms(quantileOf(times, 0.99))}`);
    figure(`chart read of 60 s, ${name}, median`, quantileOf(times, 0.5), 'ms');
    checksum += sink;
  }
  const times: number[] = [];
  for (let i = 0; i < 60; i++) {
    const t0 = performance.now();
    let previous = series.getCursor(end - 60_000, { interpolationMode: InterpolationMode.LinearAuto, limit: 5000 });
    for (let t = end - 60_000; t <= end; t += 40) {
      const hint = previous ? { cursor: previous, offsets: [-200, 200] as const } : undefined;
      previous = series.getCursor(t, { interpolationMode: InterpolationMode.LinearAuto, limit: 5000 }, hint) ?? previous;
      previous?.getColumnValue('Heading');
    }
    times.push(performance.now() - t0);
  }
  console.log(`  regular 40 ms grid via getCursor with hints (LinearAuto, Heading): median ${ms(quantileOf(times, 0.5))}`);
  if (Number.isNaN(checksum)) console.log('  (checksum is NaN)');
}

/**
 * Traffic that does not simply continue the series, one boat at 25 Hz with 100 columns, fed for
 * `MERGE_MINUTES` in 500 ms batches: the run time per batch and what the rows cost once stored.
 */
const MERGE_MINUTES = Number(process.env.MERGE_MINUTES ?? 20);

type BatchMaker = (from: number, to: number) => TimestampRecords[];

/** Records of `source` every `stepMs` in [from, to), times shifted by `offsetMs`. */
function recordsBetween(source: (time: number) => TimestampRecords, from: number, to: number, stepMs: number, offsetMs = 0): TimestampRecords[] {
  const records: TimestampRecords[] = [];
  const first = Math.ceil((from - offsetMs) / stepMs) * stepMs + offsetMs;
  for (let time = first; time < to; time += stepMs) records.push(source(time));
  return records;
}

function mergeScenarios(): [string, BatchMaker][] {
  const step = 1000 / RATE_HZ;
  const dense = denseSource(5);
  const online = denseSource(6);
  return [
    ['in order (reference)', (from, to) => recordsBetween(dense, from, to, step)],
    // Every batch resends the previous 2 s with the new 0.5 s (a road that repeats itself).
    ['overlapping: each batch resends the last 2 s', (from, to) => recordsBetween(dense, from - 2000, to, step)],
    // Every other record arrives one batch late and lands between rows already stored.
    ['late: every other record arrives 500 ms late', (from, to) => [
      ...recordsBetween(dense, from, to, step * 2),
      ...recordsBetween(dense, from - BATCH_MS, to - BATCH_MS, step * 2, step),
    ]],
    // UDP at 25 Hz and the online road at 10 Hz, 1 s behind, on times of its own.
    ['two roads: 25 Hz plus 10 Hz 1 s late on other times', (from, to) => [
      ...recordsBetween(dense, from, to, step),
      ...recordsBetween(online, from - 1000, to - 1000, 100, 7),
    ]],
  ];
}

function mergeBenchmark(): void {
  const durationMs = MERGE_MINUTES * 60_000;
  console.log(`\nMerging: 1 boat × ${RATE_HZ} Hz × ${DENSE_COLUMNS.length} columns, ${MERGE_MINUTES} min, batch every ${BATCH_MS} ms, ${HISTORY_MINUTES} min history`);
  for (const [name, makeBatch] of mergeScenarios()) {
    const clock = { now: START };
    const holder = holderFor(clock);
    const runTimes: number[] = [];
    for (let end = START + BATCH_MS; end <= START + durationMs; end += BATCH_MS) {
      clock.now = end;
      holder.appendRecords('boat0', makeBatch(end - BATCH_MS, end));
      const t0 = performance.now();
      holder.processPending(clock.now);
      runTimes.push(performance.now() - t0);
    }
    const series = holder.getSnapshot().seriesByKey.get('boat0') as TimeSeriesRows;
    const values = countValues(series);
    console.log(
      `  ${name}: median ${ms(quantileOf(runTimes, 0.5))}, p99 ${ms(quantileOf(runTimes, 0.99))} per run; ` +
        `${series.length} rows in ${series.viewCount} views, ${(series.byteSize() / values).toFixed(2)} B/value`,
    );
    figure(`merging run p99, ${name}`, quantileOf(runTimes, 0.99), 'ms');
    holder.dispose();
  }
  // The resent history of an online subscription: 10 min at 10 Hz on times between the stored 25 Hz rows.
  const clock = { now: START + 10 * 60_000 };
  const holder = holderFor(clock);
  const dense = denseSource(7);
  const times: number[] = [];
  let last: TimeSeriesRows | undefined;
  for (let i = 0; i < 5; i++) {
    holder.appendRecords(`boat${i}`, recordsBetween(dense, START, clock.now, 1000 / RATE_HZ));
    holder.processPending(clock.now);
    holder.appendRecords(`boat${i}`, recordsBetween(denseSource(8), START, clock.now, 100, 13));
    const t0 = performance.now();
    holder.processPending(clock.now);
    times.push(performance.now() - t0);
    last = holder.getSnapshot().seriesByKey.get(`boat${i}`) as TimeSeriesRows;
  }
  const series = last as TimeSeriesRows;
  console.log(
    `  10 min of resent history (6000 rows at 10 Hz) into 10 min at 25 Hz: median ${ms(quantileOf(times, 0.5))} per run; ` +
      `${series.length} rows in ${series.viewCount} views, ${(series.byteSize() / countValues(series)).toFixed(2)} B/value`,
  );
  figure('10 min of resent history merged into 10 min at 25 Hz, one run, median', quantileOf(times, 0.5), 'ms');
  holder.dispose();
}

const parts = new Set((process.env.PARTS ?? 'holder,memory,chart,merge').split(','));
if (!gc) console.log('(run with node --expose-gc for memory figures)');
if (parts.has('holder')) await holderRunBenchmark();
let dense: TimeSeries | undefined;
if (parts.has('memory')) {
  dense = memoryPerBoatHour('dense (25 rows/s × 100 values)', denseSource(99), 25);
  memoryPerBoatHour('sparse (50 rows/s × 2–3 values, 40 columns)', sparseSource(7), 50);
}
if (parts.has('chart')) {
  if (!dense) {
    const clock = { now: START };
    const holder = holderFor(clock);
    feed(holder, clock, [denseSource(99)], RATE_HZ, 5 * 60_000, Infinity);
    dense = holder.getSnapshot().seriesByKey.get('boat0') as TimeSeries;
    holder.dispose();
  }
  chartRedrawBenchmark(dense);
}
if (parts.has('merge')) mergeBenchmark();
