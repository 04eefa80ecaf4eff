// End-to-end ingest of the real app: the simulator sends Expedition datagrams at increasing rates to
// two configured boats (half the rate each) while the default dashboard page, with its map, is
// shown; the page's own counters give the datagrams it parsed and routed and the records it
// appended, and a requestAnimationFrame probe the frame time.
// Run (after building the host and the simulator, e.g. bash scripts/test.d/60-main.sh):
//   npx tsx bench/main/ingest.bench.ts
// Per rate it also prints the web process's CPU time by thread (main, script compiler, GL raster,
// workers) and how long its threads waited for a CPU, which tells a busy page from a busy machine.
// Options: RATES (comma list, default 50,200,1000,3000,10000), SECONDS per rate (default 5),
//   OMIT (comma list of cell types left off the page, to see what a kind of cell costs), WARMUP
//   seconds of data at 50/s before the rates, printed as "start" and not counted (default 6),
//   VEYRA_AUTOMATION_BINARY, VEYRA_SIMULATOR.

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { signIn, startLocalServices } from '../../tests/e2e/lib/services';
import { descendants, startApp } from '../../tests/e2e/lib/webkitApp';
import { freeUdpPort } from '../../tests/e2e/lib/udp';
import { createDefaultLayout } from '../../ui/dashboard/cells';
import { reportFigure } from '../lib/figures';

const root = resolve(import.meta.dirname, '../..');

const rates = (process.env.RATES ?? '50,200,1000,3000,10000').split(',').map(Number).filter((r) => r > 0);
const seconds = Number(process.env.SECONDS ?? 5);
const omitted = (process.env.OMIT ?? '').split(',').filter((type) => type !== '');
const warmUpSeconds = Number(process.env.WARMUP ?? 6);
/** Datagrams per second while the page warms up. */
const WARM_UP_RATE = 50;
const binary = process.env.VEYRA_AUTOMATION_BINARY ?? resolve(root, 'build/release/host/veyra-duvu-automation');
const simulator = process.env.VEYRA_SIMULATOR ?? resolve(root, 'build/release/tools/simulator/veyra-simulator');
/** Frame time targets (p95) per datagram rate. */
const FRAME_P95_TARGET_MS = new Map([[1000, 17], [10_000, 33]]);

interface Stats {
  readonly udpMessages: number;
  readonly appendedRecords: number;
  readonly storedRows: number;
}

function runSimulator(args: string[]): Promise<number> {
  return new Promise((done, fail) => {
    const child = spawn(simulator, ['--quiet', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk: Buffer) => (out += chunk.toString()));
    child.on('error', fail);
    child.on('exit', () => done(Number(/sent (\d+) datagrams/.exec(out)?.[1] ?? Number.NaN)));
  });
}

// Frame times from requestAnimationFrame, and the page's own work in the same time (deliveries,
// holder runs, renders; ui/shell/workTimes.ts) as [kind, start, end] triples, with the page's own
// animation-frame callbacks (the map draws in them) as kind "animation".
const FRAME_PROBE = `
  const done = arguments[arguments.length - 1];
  const until = performance.now() + arguments[0];
  const work = window.__veyraWorkTimes;
  const times = [];
  const animation = [];
  const started = performance.now();
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => frame((t) => {
    const start = performance.now();
    try { callback(t); } finally { animation.push('animation', start, performance.now()); }
  });
  work?.start();
  function tick(t) {
    times.push(t);
    if (t < until) frame(tick);
    else {
      window.requestAnimationFrame = frame;
      done({ times, work: [...(work ? work.take() : []), ...animation], ms: performance.now() - started });
    }
  }
  frame((t) => { times.push(t); frame(tick); });`;

type WorkKind = 'delivery' | 'holder' | 'render' | 'animation';
const WORK_KINDS: readonly WorkKind[] = ['delivery', 'holder', 'render', 'animation'];
/** A frame this long or longer counts as slow in the attribution. */
const SLOW_FRAME_MS = 25;

/**
 * Where the time of the slow frames went: per kind of our work, its share of the slow frames'
 * time, the rest being the engine's (style, layout, paint, compositing) or waiting. Also the
 * deliveries per second, and our work per second by kind.
 */
function attribute(times: readonly number[], work: readonly (string | number)[], seconds: number): string {
  const entries: { kind: WorkKind; start: number; end: number }[] = [];
  for (let i = 0; i + 2 < work.length; i += 3) entries.push({ kind: work[i] as WorkKind, start: work[i + 1] as number, end: work[i + 2] as number });
  const total = new Map<WorkKind, number>(WORK_KINDS.map((kind) => [kind, 0]));
  for (const entry of entries) total.set(entry.kind, total.get(entry.kind)! + entry.end - entry.start);
  const inSlow = new Map<WorkKind, number>(WORK_KINDS.map((kind) => [kind, 0]));
  let slowTime = 0;
  let slowFrames = 0;
  for (let i = 1; i < times.length; i++) {
    const [from, to] = [times[i - 1]!, times[i]!];
    if (to - from < SLOW_FRAME_MS) continue;
    slowFrames++;
    slowTime += to - from;
    for (const entry of entries) {
      const overlap = Math.min(to, entry.end) - Math.max(from, entry.start);
      if (overlap > 0) inSlow.set(entry.kind, inSlow.get(entry.kind)! + overlap);
    }
  }
  const deliveries = entries.filter((entry) => entry.kind === 'delivery').length;
  const perSecond = WORK_KINDS.map((kind) => `${kind} ${(total.get(kind)! / seconds).toFixed(0)}`).join(', ');
  const shares = WORK_KINDS.map((kind) => `${kind} ${slowTime > 0 ? ((100 * inSlow.get(kind)!) / slowTime).toFixed(0) : '-'} %`).join(', ');
  return `         deliveries ${(deliveries / seconds).toFixed(0)}/s; our work ms per s: ${perSecond}; ${slowFrames} frames ≥ ${SLOW_FRAME_MS} ms (${slowTime.toFixed(0)} ms): ${shares}`;
}

/** The frames at least `ms` long, as "seconds into the recording: length" pairs. */
function slowFrames(times: readonly number[], ms: number): string {
  const slow: string[] = [];
  for (let i = 1; i < times.length; i++) {
    const length = times[i]! - times[i - 1]!;
    if (length >= ms) slow.push(`${((times[i - 1]! - times[0]!) / 1000).toFixed(1)}: ${length.toFixed(0)}`);
  }
  return slow.join(', ');
}

/** A thread's CPU time and time waiting for a CPU, nanoseconds, from /proc/<pid>/task/<tid>/schedstat. */
interface ThreadTimes {
  readonly group: string;
  readonly runNs: number;
  readonly waitNs: number;
}

/** Thread groups of the web process, by thread name. */
function threadGroup(pid: number, tid: number, name: string): string {
  if (tid === pid) return 'main';
  if (name === 'JITWorker') return 'script compiler';
  if (name.startsWith('llvmpipe')) return 'GL raster';
  if (name.startsWith('WebCore: Worker')) return 'workers';
  return 'other';
}

const THREAD_GROUPS = ['main', 'script compiler', 'GL raster', 'workers', 'other'];

/** The web processes started for this benchmark. */
function webProcesses(): number[] {
  return descendants(process.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

function threadTimes(pids: readonly number[]): Map<number, ThreadTimes> {
  const result = new Map<number, ThreadTimes>();
  for (const pid of pids) {
    let tids: string[];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        const [run, wait] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number) as [number, number];
        result.set(Number(tid), { group: threadGroup(pid, Number(tid), name), runNs: run, waitNs: wait });
      } catch {
        // ended meanwhile
      }
    }
  }
  return result;
}

/** CPU ms per s by thread group between two readings, and the main thread's wait for a CPU. */
function cpuLine(before: ReadonlyMap<number, ThreadTimes>, after: ReadonlyMap<number, ThreadTimes>, seconds: number): string {
  const run = new Map<string, number>();
  let mainWait = 0;
  for (const [tid, times] of after) {
    const start = before.get(tid);
    run.set(times.group, (run.get(times.group) ?? 0) + (times.runNs - (start?.runNs ?? 0)) / 1e6);
    if (times.group === 'main') mainWait += (times.waitNs - (start?.waitNs ?? 0)) / 1e6;
  }
  const total = [...run.values()].reduce((a, b) => a + b, 0);
  const parts = THREAD_GROUPS.map((group) => `${group} ${((run.get(group) ?? 0) / seconds).toFixed(0)}`).join(', ');
  return `         web process CPU ms per s: ${(total / seconds).toFixed(0)} (${parts}); main thread waited for a CPU ${(mainWait / seconds).toFixed(0)} ms per s`;
}

function percentile(sorted: readonly number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1) + 0.5))] ?? Number.NaN;
}

// Two boats, so that the map cell of the default page draws both; each sends half the rate.
const ports = [await freeUdpPort()];
while (ports.length < 2) {
  const port = await freeUdpPort();
  if (!ports.includes(port)) ports.push(port);
}
const BOAT_KEYS = ['Boat_OFFLINE_Bench1', 'Boat_OFFLINE_Bench2'];
// Signing in needs the identity provider only; without the API the boat list stays empty.
const services = await startLocalServices({ api: false, live: false });
const app = await startApp({ name: 'bench-main', binary, env: services.appEnv });
try {
  await signIn(app);
  // Two boats on fresh ports; the pre-configured boats are replaced so that only these listen.
  await app.execute(
    `localStorage.setItem('SelectedBoats', JSON.stringify(arguments[0]));
     location.reload(); return true;`,
    BOAT_KEYS.map((boatKey, i) => ({ boatKey, ports: [ports[i]], udpEnabled: true })),
  );
  if (omitted.length > 0) {
    // The default page for the window's width, less the omitted kinds of cell.
    // Read once the reloaded page shows its dashboard.
    const width = await app.waitFor(() => app.execute<number>('return document.querySelector(".veyra-dashboard") ? document.querySelector(".live-content").clientWidth : 0'));
    const page = createDefaultLayout(width).filter((cell) => !omitted.includes(cell.type));
    await app.execute(`localStorage.setItem('LiveDataGrid_Grid', JSON.stringify([arguments[0]])); location.reload(); return true;`, page);
    await app.waitFor(() => app.execute<boolean>('return document.querySelectorAll("[data-cell-type]").length === arguments[0]', page.length));
  }
  for (const port of ports) await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${port}`), { message: `port ${port} not listened on` });
  await app.waitFor(() => app.execute<boolean>('return typeof window.__veyraLiveStats === "function" && !!document.querySelector("[data-cell-type]")'));

  const cells = await app.execute<string[]>('return [...document.querySelectorAll("[data-cell-type]")].map((e) => e.getAttribute("data-cell-type"))');
  console.log(`ingest of the real app, two boats, Expedition datagrams, ${seconds} s per rate (load average ${loadavg()[0]!.toFixed(2)})`);
  console.log(`page cells: ${cells.join(', ')}`);
  console.log('rate/s   sent/s   handled/s  appended/s  stored rows/s  frame median  p95      max');
  /** Sends `rate` datagrams/s for `seconds` while probing the frames; prints the rate's line and returns its frame times, sorted. */
  const measure = async (rate: number, seconds: number, label: string): Promise<{ sorted: number[]; handled: number }> => {
    const before = await app.execute<Stats>('return window.__veyraLiveStats()');
    const threadsBefore = threadTimes(webProcesses());
    const started = Date.now();
    const sending = runSimulator([
      '--rate',
      String(rate / ports.length),
      '--duration',
      String(seconds),
      ...ports.flatMap((port, i) => ['--boat', `name=Bench${i + 1},format=expedition,udp=${port}`]),
    ]);
    const probe = await app.executeAsync<{ times: number[]; work: (string | number)[]; ms: number }>(FRAME_PROBE, (seconds - 0.5) * 1000);
    const frames = probe.times.slice(1).map((t, i) => t - probe.times[i]!);
    const threadsAfter = threadTimes(webProcesses());
    const sent = await sending;
    // Give the page a moment to drain what is queued, then read the counters.
    await new Promise((done) => setTimeout(done, 1500));
    const after = await app.execute<Stats>('return window.__veyraLiveStats()');
    const elapsed = (Date.now() - started - 1500) / 1000;
    const sorted = [...frames].sort((a, b) => a - b);
    const per = (n: number) => (n / elapsed).toFixed(0).padStart(9);
    console.log(
      `${label.padStart(6)} ${per(sent)} ${per(after.udpMessages - before.udpMessages)} ${per(after.appendedRecords - before.appendedRecords)}   ${per(
        after.storedRows - before.storedRows,
      )}     ${percentile(sorted, 0.5).toFixed(1).padStart(6)} ms ${percentile(sorted, 0.95).toFixed(1).padStart(6)} ms ${(sorted.at(-1) ?? NaN).toFixed(0).padStart(5)} ms`,
    );
    console.log(attribute(probe.times, probe.work, probe.ms / 1000));
    console.log(cpuLine(threadsBefore, threadsAfter, probe.ms / 1000));
    console.log(`         frames ≥ 100 ms at (s into the rate: ms): ${slowFrames(probe.times, 100) || 'none'}`);
    return { sorted, handled: (after.udpMessages - before.udpMessages) / elapsed };
  };

  // The first data brings the first draw of the charts, the gain/loss table and the map (its code,
  // style, GL context and shaders): a start-up cost, shown on its own line and kept out of the rates.
  if (warmUpSeconds > 0) await measure(WARM_UP_RATE, warmUpSeconds, 'start');
  for (const rate of rates) {
    const { sorted, handled } = await measure(rate, seconds, String(rate));
    reportFigure('main-ingest', { name: `frame p95 at ${rate} datagrams/s, two boats (handled ${handled.toFixed(0)}/s)`, value: percentile(sorted, 0.95), unit: 'ms', atMost: FRAME_P95_TARGET_MS.get(rate) });
    if (rate === 200) reportFigure('main-ingest', { name: 'frame median at 200 datagrams/s, two boats', value: percentile(sorted, 0.5), unit: 'ms', atMost: 16 });
  }
  await app.screenshot('bench-main');
} finally {
  await app.close();
  await services.stop();
}
