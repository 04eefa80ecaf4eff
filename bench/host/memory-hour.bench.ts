// Memory of the real app after the page has held one hour of data of three boats at 25 Hz, and on
// the way there. The app is signed in (local identity provider) with three boats on their own UDP
// ports and shows its default page; the simulator sends each boat's legacy JSON datagrams, whose
// own times the store keys its rows on, at SPEED times real time: the hour's datagrams take
// 60/SPEED minutes and their times span one hour, ending at the wall clock when the sending ends
// (so the store's one-hour history keeps all of it). Measured for the host and WebKit's web and
// network processes: resident (RSS), proportional (PSS) and private (USS) size at idle before any
// data, after each quarter of the hour, and after the hour with what holds it (smaps groups) and
// the store's own count of rows and bytes, then again after a rest; and the page's JavaScript heap
// from the engine's collection log (JSC_logGC). Prints figures; never fails on a number.
// Run (after building build/release): scripts/lib/with-xvfb.sh npx tsx bench/host/memory-hour.bench.ts
// Options: SPEED (default 15), MINUTES of data (default 60), REST_S (default 30),
//   VEYRA_AUTOMATION_BINARY, VEYRA_SIMULATOR.

import { spawn } from 'node:child_process';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { signIn, startLocalServices } from '../../tests/e2e/lib/services';
import { descendants, startApp, type App } from '../../tests/e2e/lib/webkitApp';
import { freeUdpPort } from '../../tests/e2e/lib/udp';
import { reportFigure } from '../lib/figures';
import { jsHeapsFromGcLog } from './jscHeap';
import { appProcesses, memoryBreakdown, memoryRollup, type AppProcessLabel } from './smaps';

const BENCH = 'memory-hour';
const root = resolve(import.meta.dirname, '../..');
const binary = process.env.VEYRA_AUTOMATION_BINARY ?? resolve(root, 'build/release/host/veyra-duvu-automation');
const simulator = process.env.VEYRA_SIMULATOR ?? resolve(root, 'build/release/tools/simulator/veyra-simulator');
const speed = Number(process.env.SPEED ?? 15);
const minutes = Number(process.env.MINUTES ?? 60);
const BOATS = 3;
const RATE_HZ = 25;
const IDLE_MS = 5000;
const REST_S = Number(process.env.REST_S ?? 30);
const LABELS: readonly AppProcessLabel[] = ['host', 'web process', 'network process'];

interface LiveStats {
  readonly udpMessages: number;
  readonly appendedRecords: number;
  readonly storedRows: number;
  readonly storedBytes: number;
}

interface Snapshot {
  readonly byLabel: Map<AppProcessLabel, { rss: number; pss: number; uss: number }>;
  readonly total: { rss: number; pss: number; uss: number };
  readonly stats: LiveStats;
}

const mb = (kb: number) => kb / 1024;
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function snapshot(app: App): Promise<Snapshot> {
  const stats = await app.execute<LiveStats>('return window.__veyraLiveStats()');
  const byLabel = new Map<AppProcessLabel, { rss: number; pss: number; uss: number }>();
  const total = { rss: 0, pss: 0, uss: 0 };
  for (const { label, pid } of appProcesses(descendants(app.driverPid))) {
    const sizes = memoryRollup(pid);
    byLabel.set(label, sizes);
    total.rss += sizes.rss;
    total.pss += sizes.pss;
    total.uss += sizes.uss;
  }
  return { byLabel, total, stats };
}

function printSnapshot(title: string, s: Snapshot): void {
  const line = (name: string, v: { rss: number; pss: number; uss: number }) =>
    `   ${name.padEnd(16)} resident ${mb(v.rss).toFixed(1).padStart(7)} MB   proportional ${mb(v.pss).toFixed(1).padStart(7)} MB   private ${mb(v.uss).toFixed(1).padStart(7)} MB`;
  console.log(`${title}: ${s.stats.storedRows} rows held (${(s.stats.storedBytes / 1048576).toFixed(1)} MB of cells and times), ${s.stats.udpMessages} datagrams handled`);
  for (const label of LABELS) {
    const v = s.byLabel.get(label);
    if (v) console.log(line(label, v));
  }
  console.log(line('total', s.total));
}

/** Resident, proportional and private size per process and in total, under `when` (e.g. "idle before the data"). */
function reportSnapshot(when: string, s: Snapshot): void {
  for (const label of LABELS) {
    const v = s.byLabel.get(label);
    if (!v) continue;
    reportFigure(BENCH, { name: `resident ${when}, ${label}`, value: mb(v.rss), unit: 'MB' });
    reportFigure(BENCH, { name: `proportional (PSS) ${when}, ${label}`, value: mb(v.pss), unit: 'MB' });
    reportFigure(BENCH, { name: `private (USS) ${when}, ${label}`, value: mb(v.uss), unit: 'MB' });
  }
  reportFigure(BENCH, { name: `resident ${when}, host + web processes`, value: mb(s.total.rss), unit: 'MB' });
  reportFigure(BENCH, { name: `proportional (PSS) ${when}, host + web processes`, value: mb(s.total.pss), unit: 'MB' });
  reportFigure(BENCH, { name: `private (USS) ${when}, host + web processes`, value: mb(s.total.uss), unit: 'MB' });
}

function runSimulator(args: string[]): { exited: Promise<string> } {
  const child = spawn(simulator, ['--quiet', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk: Buffer) => (out += chunk.toString()));
  return {
    exited: new Promise((done, fail) => {
      child.on('error', fail);
      child.on('exit', (code) => (code === 0 ? done(out.trim()) : fail(new Error(`simulator exited with ${code}: ${out}`))));
    }),
  };
}

const ports: number[] = [];
while (ports.length < BOATS) {
  const port = await freeUdpPort();
  if (!ports.includes(port)) ports.push(port);
}
const names = ports.map((_, i) => `Hour${i + 1}`);
const load = `${BOATS} boats × ${RATE_HZ} Hz, sent at ${speed}×`;
// Signing in needs the identity provider only; without the API the boat list stays empty.
const services = await startLocalServices({ api: false, live: false });
const app = await startApp({ name: 'bench-memory-hour', binary, env: { ...services.appEnv, JSC_logGC: 'true' } });
try {
  await signIn(app);
  // The three boats on fresh ports; the pre-configured boats are replaced so that only these listen
  // (once the page stored its pre-configured list, which would otherwise overwrite this one).
  await app.waitFor(() => app.execute<boolean>('return localStorage.getItem("SelectedBoats") !== null'));
  await app.execute(
    `localStorage.setItem('SelectedBoats', JSON.stringify(arguments[0]));
     location.reload(); return true;`,
    names.map((name, i) => ({ boatKey: `Boat_OFFLINE_${name}`, ports: [ports[i]], udpEnabled: true })),
  );
  for (const port of ports) await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${port}`), { message: `port ${port} not listened on` });
  await app.waitFor(() => app.execute<boolean>('return typeof window.__veyraLiveStats === "function" && !!document.querySelector(".veyra-dashboard")'));
  const cells = await app.execute<string[]>('return [...document.querySelectorAll("[data-cell-type]")].map((e) => e.getAttribute("data-cell-type"))');
  console.log(`memory with ${minutes} min of data of ${load} (legacy JSON over UDP, the datagrams' own times); page cells: ${cells.join(', ')}`);

  await sleep(IDLE_MS);
  const idle = await snapshot(app);
  printSnapshot('idle before the data', idle);
  reportSnapshot('idle before the data', idle);

  // The data's times end at the wall clock when the sending ends: every row is at most an hour old
  // when the last one arrives, and no row is ahead of the clock.
  const sendMs = (minutes * 60_000) / speed;
  const startTime = Date.now() + sendMs - minutes * 60_000;
  const perBoat = minutes * 60 * RATE_HZ;
  const began = Date.now();
  const sending = runSimulator([
    '--rate', String(RATE_HZ),
    '--speed', String(speed),
    '--start-time', String(Math.round(startTime)),
    '--count', String(perBoat),
    ...names.flatMap((name, i) => ['--boat', `name=${name},format=json,udp=${ports[i]}`]),
  ]);

  // The growth curve: a snapshot after each quarter of the data, the last once all has arrived.
  const quarters = [1, 2, 3].map((q) => (minutes * q) / 4);
  for (const quarter of quarters) {
    await sleep(Math.max(0, began + (quarter * 60_000) / speed - Date.now()));
    const s = await snapshot(app);
    const when = `after ${quarter} min of data (${load})`;
    printSnapshot(when, s);
    reportFigure(BENCH, { name: `resident ${when}, host + web processes`, value: mb(s.total.rss), unit: 'MB' });
    reportFigure(BENCH, { name: `resident ${when}, web process`, value: mb(s.byLabel.get('web process')?.rss ?? Number.NaN), unit: 'MB' });
    reportFigure(BENCH, { name: `rows held ${when}`, value: s.stats.storedRows, unit: 'rows' });
  }
  const summary = await sending.exited;
  const sentSeconds = (Date.now() - began) / 1000;
  // The page drains what is queued: wait until its count of handled datagrams stands still.
  let handled = -1;
  for (let settled = 0; settled < 3; ) {
    await sleep(1000);
    const now = (await app.execute<LiveStats>('return window.__veyraLiveStats()')).udpMessages;
    settled = now === handled ? settled + 1 : 0;
    handled = now;
  }
  console.log(`${summary} (${sentSeconds.toFixed(0)} s wall clock for ${minutes} min of data)`);

  const full = await snapshot(app);
  const when = `after ${minutes} min of data (${load})`;
  printSnapshot(when, full);
  reportSnapshot(when, full);
  // A simulator that falls more than a second behind skips the missed slots (gaps in the data).
  const sent = Number(/sent (\d+) datagrams/.exec(summary)?.[1] ?? Number.NaN);
  reportFigure(BENCH, { name: `rows held ${when}`, value: full.stats.storedRows, unit: 'rows' });
  reportFigure(BENCH, { name: `datagrams sent of the hour's ${perBoat * BOATS}, ${load}`, value: sent, unit: 'datagrams' });
  reportFigure(BENCH, { name: `datagrams handled by the page of those sent, ${load}`, value: full.stats.udpMessages, unit: 'datagrams' });
  reportFigure(BENCH, { name: `store cells and times ${when}`, value: full.stats.storedBytes / 1048576, unit: 'MB' });
  reportFigure(BENCH, { name: `growth of resident ${when}, host + web processes`, value: mb(full.total.rss - idle.total.rss), unit: 'MB' });
  for (const label of LABELS) {
    const before = idle.byLabel.get(label);
    const after = full.byLabel.get(label);
    if (before && after) reportFigure(BENCH, { name: `growth of private (USS) ${when}, ${label}`, value: mb(after.uss - before.uss), unit: 'MB' });
  }

  // What holds the resident pages of each process after the hour.
  for (const { label, pid } of appProcesses(descendants(app.driverPid))) {
    const { groups } = memoryBreakdown(pid);
    console.log(`${label} after the data, resident by what holds it:`);
    for (const group of groups) {
      console.log(`   ${group.name.padEnd(52)} ${mb(group.rssKb).toFixed(1).padStart(7)} MB resident, ${mb(group.privateKb).toFixed(1).padStart(6)} MB private`);
    }
    if (label === 'web process') {
      const anonymous = groups.find((group) => group.name.startsWith('anonymous'));
      if (anonymous) reportFigure(BENCH, { name: `web process anonymous memory (JS heap, malloc) ${when}`, value: mb(anonymous.rssKb), unit: 'MB' });
    }
  }
  // At rest after the data: what the engines give back (collections on their timers, the allocator's scavenger).
  await sleep(REST_S * 1000);
  const rested = await snapshot(app);
  const atRest = `${when}, then ${REST_S} s at rest`;
  printSnapshot(atRest, rested);
  reportFigure(BENCH, { name: `resident ${atRest}, host + web processes`, value: mb(rested.total.rss), unit: 'MB' });
  reportFigure(BENCH, { name: `resident ${atRest}, web process`, value: mb(rested.byLabel.get('web process')?.rss ?? Number.NaN), unit: 'MB' });

  // The page's JavaScript heap (its main thread's, the largest) as its engine counts it.
  const heaps = jsHeapsFromGcLog(app.output());
  for (const heap of heaps) {
    const full = heap.afterLastFullKb === undefined ? 'none' : `${mb(heap.afterLastFullKb).toFixed(1)} MB`;
    console.log(`JS heap ${heap.id}: ${heap.collections} collections, largest ${mb(heap.peakKb).toFixed(1)} MB, after the last full collection ${full}, after the last ${mb(heap.afterLastKb).toFixed(1)} MB`);
  }
  const page = heaps[0];
  if (page) {
    reportFigure(BENCH, { name: `page JS heap at its largest (before a collection), ${minutes} min of data (${load})`, value: mb(page.peakKb), unit: 'MB' });
    reportFigure(BENCH, { name: `page JS heap after its last full collection (live objects), ${minutes} min of data (${load})`, value: mb(page.afterLastFullKb ?? Number.NaN), unit: 'MB' });
  }
  console.log(`machine load average (1 min) at the end: ${loadavg()[0]!.toFixed(2)}`);
  await app.screenshot('bench-memory-hour');
} finally {
  await app.close();
  await services.stop();
}
