// Start time of the real app with a restored session: from launching the executable to the first
// live number drawn on the main screen, with the simulator already sending to the pre-configured
// UDP ports. A warm-up launch signs in (the keyring and the web data persist in one HOME); each
// timed launch then restores the session from the keyring, as a user's next start does.
//
// Every time comes from where it happens, as wall-clock ms (CLOCK_REALTIME) so that the clocks
// of the processes compare:
//   launched        bench/start/launch.sh, the executable WebDriver starts: $EPOCHREALTIME just
//                   before it execs the host in the same process
//   host entry      the host's "veyra-duvu: started at … ms" line (system_clock at its entry)
//   navigation      the page's performance.timeOrigin (the host created the view and the web
//                   process began loading the page)
//   page script     mark "veyra:page-script": the page's modules are evaluated
//   page loaded     the page's load event (navigation timing)
//   ports set       mark "veyra:ports-set": the page asked the host to listen
//   first datagram  mark "veyra:first-datagram": the first datagram reached the page
//   live number     mark "veyra:first-live-number": a number cell shows a live value
//   first frame     mark "veyra:first-live-number-frame": the frame that draws it begins
// The page keeps its marks; WebDriver only reads them afterwards. Beside them, from /proc, each
// process of the app (the host and its web processes): when it was started and how much CPU time
// it had used once the first frame was seen, which tells our work from waiting on a busy machine.
// Run (after building the host and the simulator, inside a network namespace of its own since the
// services and the simulator use the profile's fixed ports):
//   scripts/lib/with-xvfb.sh npx tsx bench/start/start.bench.ts
// Options: LAUNCHES (timed launches, default 5), RATE (datagrams/s per boat, default 10),
//   TIMELINE=1 (prints each launch's page timeline: every performance entry, marks of one's own
//   added while looking into a phase included), VEYRA_AUTOMATION_BINARY, VEYRA_SIMULATOR.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { profile, signIn, startLocalServices } from '../../tests/e2e/lib/services';
import { startSimulator, stopSimulator } from '../../tests/e2e/lib/simulator';
import { descendants, startApp, type App } from '../../tests/e2e/lib/webkitApp';
import { reportFigure } from '../lib/figures';

const root = resolve(import.meta.dirname, '../..');
const launches = Number(process.env.LAUNCHES ?? 5);
const rate = Number(process.env.RATE ?? 10);
const binary = process.env.VEYRA_AUTOMATION_BINARY ?? resolve(root, 'build/release/host/veyra-duvu-automation');
const launcher = resolve(import.meta.dirname, 'launch.sh');
const TARGET_MS = 1500;
const timeline = process.env.TIMELINE === '1';

/** The milestones of one start, in order, as wall-clock ms. */
const MILESTONES = [
  ['host entry', 'process start (launch → host entry)'],
  ['navigation', 'host set-up and web process (→ page navigation start)'],
  ['page script', 'page fetched and its modules evaluated (→ page script run)'],
  ['page loaded', 'page loaded (→ load event)'],
  ['ports set', 'ports set (→ the page asked the host to listen)'],
  ['first datagram', 'first datagram delivered to the page'],
  ['live number', 'live number in the document'],
  ['first frame', 'first frame with a live number'],
] as const;
type Milestone = (typeof MILESTONES)[number][0];
type Start = { readonly launched: number; readonly processes: readonly ProcessTimes[] } & Record<Milestone, number>;

interface PageTimes {
  readonly timeOrigin: number;
  readonly loadEventEnd: number;
  readonly marks: Record<string, number>;
  /** Date.now() minus timeOrigin + performance.now(), read at one moment: how far the two page clocks differ. */
  readonly clockSkew: number;
}

const READ_PAGE_TIMES = `
  const navigation = performance.getEntriesByType('navigation')[0];
  const marks = {};
  for (const mark of performance.getEntriesByType('mark')) if (mark.name.startsWith('veyra:')) marks[mark.name.slice(6)] = mark.startTime;
  return { timeOrigin: performance.timeOrigin, loadEventEnd: navigation ? navigation.loadEventEnd : NaN, marks,
    clockSkew: Date.now() - (performance.timeOrigin + performance.now()) };`;

/** The number after `prefix` on the first line of `output` that has it. */
function printed(output: string, prefix: string): number {
  const match = new RegExp(`${prefix} ([0-9.,]+) `).exec(output);
  return match ? Number(match[1]!.replace(',', '.')) : Number.NaN;
}

/** A process of the app as /proc shows it once the first frame was seen. */
interface ProcessTimes {
  /** Its command name as the kernel keeps it (at most 15 characters). */
  readonly name: string;
  /** Wall-clock ms of its start (10 ms steps). */
  readonly startedAt: number;
  /** User and system CPU time so far. */
  readonly cpuMs: number;
}

const CLOCK_TICKS_PER_SECOND = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

function processTimes(pids: readonly number[]): ProcessTimes[] {
  const bootedAt = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  const tick = 1000 / CLOCK_TICKS_PER_SECOND;
  return pids.flatMap((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      // The fields after the name, from the state (field 3): utime 14, stime 15, starttime 22.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const field = (n: number) => Number(fields[n - 3]);
      return [{ name, startedAt: bootedAt + field(22) * tick, cpuMs: (field(14) + field(15)) * tick }];
    } catch {
      return []; // ended meanwhile
    }
  });
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

function launch(name: string, home: string, env: Readonly<Record<string, string>>): Promise<App> {
  return startApp({ name, binary: launcher, home, env: { ...env, VEYRA_START_HOST: binary } });
}

async function waitForFirstFrame(app: App): Promise<void> {
  await app.waitFor(() => app.execute<boolean>('return performance.getEntriesByName("veyra:first-live-number-frame").length > 0'), {
    timeoutMs: 60_000,
    intervalMs: 50,
    message: 'no live number was drawn',
  });
}

/** Every performance entry of the page (ms since its navigation start), in order. */
async function printTimeline(app: App, index: number): Promise<void> {
  const entries = await app.execute<{ type: string; name: string; start: number; duration: number }[]>(
    'return performance.getEntries().map((e) => ({ type: e.entryType, name: e.name, start: e.startTime, duration: e.duration }))',
  );
  console.log(`launch ${index}: page timeline (ms since navigation start)`);
  for (const entry of [...entries].sort((a, b) => a.start - b.start)) {
    const span = entry.duration > 0 ? `-${(entry.start + entry.duration).toFixed(0)}` : '';
    console.log(`  ${`${entry.start.toFixed(0)}${span}`.padStart(11)}  ${entry.type.padEnd(10)} ${entry.name}`);
  }
}

/** One timed start: launch, wait for the first frame with a live number, read the times, close. */
async function timedStart(index: number, home: string, env: Readonly<Record<string, string>>): Promise<Start & { clockSkew: number }> {
  const app = await launch(`bench-start-${index}`, home, env);
  try {
    await waitForFirstFrame(app);
    const processes = processTimes(descendants(app.driverPid));
    const page = await app.execute<PageTimes>(READ_PAGE_TIMES);
    const output = app.output();
    if (timeline) await printTimeline(app, index);
    const at = (mark: string) => page.timeOrigin + (page.marks[mark] ?? Number.NaN);
    return {
      launched: printed(output, 'veyra-start: launched at') * 1000,
      processes,
      'host entry': printed(output, 'veyra-duvu: started at'),
      navigation: page.timeOrigin,
      'page script': at('page-script'),
      'page loaded': page.timeOrigin + page.loadEventEnd,
      'ports set': at('ports-set'),
      'first datagram': at('first-datagram'),
      'live number': at('first-live-number'),
      'first frame': at('first-live-number-frame'),
      clockSkew: page.clockSkew,
    };
  } finally {
    await app.close();
  }
}

const home = mkdtempSync(join(tmpdir(), 'veyra-bench-start-'));
const services = await startLocalServices();
// The profile's UDP boats on their ports, UDP only: no record reaches the live service, so every
// live number of these starts came through the host's ports.
const boats = (profile as unknown as { simulator: { boats: { name: string; udpPort?: number; format?: string }[] } }).simulator.boats.filter(
  (boat) => boat.udpPort !== undefined,
);
const simulator = startSimulator([
  '--rate',
  String(rate),
  ...boats.flatMap((boat) => ['--boat', `name=${boat.name},format=${boat.format ?? 'expedition'},udp=${boat.udpPort}`]),
]);
try {
  // Warm-up: sign in once; the page stores the pre-configured boats; the disk caches are warm.
  const first = await launch('bench-start-warmup', home, services.appEnv);
  try {
    await signIn(first);
    await waitForFirstFrame(first);
  } finally {
    await first.close();
  }

  // A browser that fails at once: every timed start must restore its session from the keyring.
  const env = { ...services.appEnv, BROWSER: '/bin/false' };
  const starts: (Start & { clockSkew: number })[] = [];
  for (let index = 1; index <= launches; index++) starts.push(await timedStart(index, home, env));

  const since = (start: Start, milestone: Milestone) => start[milestone] - start.launched;
  const totals = starts.map((start) => since(start, 'first frame'));
  reportFigure('start', { name: 'launch → first live number drawn, restored session, median', value: Math.round(median(totals)), unit: 'ms', atMost: TARGET_MS });
  reportFigure('start', { name: `launch → first live number drawn, restored session, worst of ${launches}`, value: Math.round(Math.max(...totals)), unit: 'ms' });
  console.log(
    `start of the real app, restored session, ${launches} launches, simulator sending ${rate}/s to each of ${boats.map((b) => b.udpPort).join(', ')} ` +
      `(load average ${loadavg()[0]!.toFixed(2)}; page clock skew at most ${Math.max(...starts.map((s) => Math.abs(s.clockSkew))).toFixed(1)} ms)`,
  );
  console.log('milestone          since launch: median   worst  | phase (from the milestone before): median   worst');
  MILESTONES.forEach(([milestone, phase], index) => {
    const before = (start: Start): number => (index === 0 ? start.launched : start[MILESTONES[index - 1]![0]]);
    const sinceLaunch = starts.map((start) => since(start, milestone));
    const phases = starts.map((start) => start[milestone] - before(start));
    const phaseMedian = median(phases);
    console.log(
      `${milestone.padEnd(18)} ${median(sinceLaunch).toFixed(0).padStart(17)} ms ${Math.max(...sinceLaunch).toFixed(0).padStart(5)} ms | ` +
        `${phaseMedian.toFixed(0).padStart(38)} ms ${Math.max(...phases).toFixed(0).padStart(5)} ms  ${phase}`,
    );
    reportFigure('start', { name: `phase median: ${phase}`, value: Math.round(phaseMedian * 10) / 10, unit: 'ms' });
  });
  console.log(`each launch, launch → first frame: ${totals.map((t) => `${t.toFixed(0)} ms`).join(', ')}`);

  // The app's processes by name (the same in every launch): start and CPU time, medians.
  console.log('process            started since launch   CPU time until the first frame was seen (medians)');
  const names = [...new Set(starts.flatMap((start) => start.processes.map((p) => p.name)))];
  for (const name of names) {
    const seen = starts.flatMap((start) => start.processes.filter((p) => p.name === name).map((p) => ({ start, p })));
    const startedAt = median(seen.map(({ start, p }) => p.startedAt - start.launched));
    const cpu = median(seen.map(({ p }) => p.cpuMs));
    console.log(`${name.padEnd(18)} ${startedAt.toFixed(0).padStart(17)} ms   ${cpu.toFixed(0).padStart(9)} ms${seen.length < starts.length ? ` (in ${seen.length} of ${starts.length} launches)` : ''}`);
    if (/^veyra-duvu|^WebKitWebProces/.test(name)) reportFigure('start', { name: `CPU time of ${name.startsWith('veyra') ? 'the host' : 'the web process'} until the first live number drawn, median`, value: Math.round(cpu), unit: 'ms' });
  }
} finally {
  await stopSimulator(simulator);
  await services.stop();
  rmSync(home, { recursive: true, force: true });
}
