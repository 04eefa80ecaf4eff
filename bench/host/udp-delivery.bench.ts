// Datagrams per second the host delivers into the page's listener, and the latency from sendto to
// the listener (p50/p99), at increasing send rates up to saturation; the same for a plain C++
// receiver as the physical reference; the resident memory of the host and its web processes at
// idle with the page loaded. Prints figures; never fails on a time.
// Run (after building build/release): scripts/lib/with-xvfb.sh npx tsx bench/host/udp-delivery.bench.ts

import { spawn } from 'node:child_process';
import { createSocket, type Socket } from 'node:dgram';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { createInterface } from 'node:readline';
import { descendants, ROOT, startApp, type App } from '../../tests/e2e/lib/webkitApp';
import { freeUdpPort } from '../../tests/e2e/lib/udp';
import { reportFigure } from '../lib/figures';

const RATES = [1_000, 5_000, 10_000, 20_000, 40_000, 80_000, 160_000];
const SECONDS = 2;
const PAD = 'x'.repeat(60); // about the size of one NMEA sentence

interface RunResult {
  readonly received: number;
  readonly p50: number;
  readonly p99: number;
}

// Wall-clock milliseconds with sub-millisecond resolution: the monotonic clock shifted onto the
// system clock. Date.now() truncates to whole milliseconds, so the offset is the largest
// (Date.now() - monotonic) seen over a few milliseconds. Page and sender do the same.
const CLOCK_SOURCE = `(() => {
  let offset = -Infinity;
  const until = performance.now() + 5;
  while (performance.now() < until) offset = Math.max(offset, Date.now() - (performance.timeOrigin + performance.now()));
  return offset;
})()`;
const CLOCK_OFFSET = eval(CLOCK_SOURCE) as number;
const now = () => performance.timeOrigin + performance.now() + CLOCK_OFFSET;
const PAGE_CLOCK = `const offset = ${CLOCK_SOURCE};`;
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** p99 latency of the plain receiver per rate, measured first, for the ratio of the page's. */
const referenceP99 = new Map<number, number>();
/** The rate whose p99 has a target (25 ms), printed also as a ratio against the plain receiver. */
const TARGET_RATE = 20_000;

interface Sent {
  readonly count: number;
  readonly seconds: number;
}

/** Sends at `rate` datagrams/s for SECONDS (or as fast as this process can, if slower). */
async function sendAt(socket: Socket, port: number, rate: number): Promise<Sent> {
  const start = now();
  const total = rate * SECONDS;
  let sent = 0;
  while (sent < total) {
    const due = Math.min(total, Math.floor(((now() - start) / 1000) * rate));
    for (; sent < due; sent++) socket.send(`${sent},${now().toFixed(3)},${PAD}`, port, '127.0.0.1');
    await new Promise((done) => setImmediate(done));
  }
  return { count: sent, seconds: (now() - start) / 1000 };
}

function row(label: string, rate: number, sent: Sent, result: RunResult): string {
  const achieved = Math.round(result.received / sent.seconds);
  const lost = sent.count - result.received;
  const actual = Math.round(sent.count / sent.seconds);
  return `${label.padEnd(10)} target ${String(rate).padStart(7)}/s  sent ${String(actual).padStart(7)}/s  delivered ${String(achieved).padStart(7)}/s  lost ${String(lost).padStart(6)}  p50 ${result.p50.toFixed(2).padStart(8)} ms  p99 ${result.p99.toFixed(2).padStart(8)} ms`;
}

async function benchPage(app: App, socket: Socket): Promise<void> {
  const port = await freeUdpPort();
  await app.execute(
    `${PAGE_CLOCK}
     window.__bench = { lat: [] };
     window.__veyraDesktopAPI.addUDPMessageReceivedListener((bytes) => {
       const at = performance.timeOrigin + performance.now() + offset;
       let text = '';
       for (let i = 0; i < bytes.length && i < 40; i++) text += String.fromCharCode(bytes[i]);
       window.__bench.lat.push(at - Number(text.split(',')[1]));
     });
     window.__veyraDesktopAPI.setUDPListenPorts([arguments[0]]);`,
    port,
  );
  await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${port}`));
  for (const rate of RATES) {
    const sent = await sendAt(socket, port, rate);
    // Wait until the page has drained what is queued (the count stops growing), up to 30 s.
    let previous = -1;
    for (let waited = 0; waited < 30_000; waited += 500) {
      await sleep(500);
      const count = await app.execute<number>('return window.__bench.lat.length');
      if (count === previous) break;
      previous = count;
    }
    const result = await app.execute<RunResult>(`
      const lat = window.__bench.lat.sort((a, b) => a - b);
      window.__bench.lat = [];
      const pick = (q) => (lat.length ? lat[Math.floor(q * (lat.length - 1))] : 0);
      return { received: lat.length, p50: pick(0.5), p99: pick(0.99) };`);
    console.log(row('page', rate, sent, result));
    const lost = sent.count - result.received;
    reportFigure('host-delivery', { name: `page p99 latency at ${rate}/s (${lost} lost)`, value: result.p99, unit: 'ms', atMost: rate === TARGET_RATE ? 25 : undefined });
    const reference = referenceP99.get(rate);
    if (rate === TARGET_RATE && reference !== undefined) {
      reportFigure('host-delivery', { name: `page p99 / plain receiver p99 at ${rate}/s (receiver ${reference.toFixed(2)} ms)`, value: result.p99 / reference, unit: '×' });
    }
  }
}

async function benchReference(socket: Socket): Promise<void> {
  const port = await freeUdpPort();
  const receiver = spawn(join(ROOT, 'build/release/host/veyra_udp_reference_receiver'), [String(port)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: receiver.stdout });
  const pending: ((line: string) => void)[] = [];
  lines.on('line', (line) => pending.shift()?.(line));
  const nextLine = () => new Promise<string>((done) => pending.push(done));
  await nextLine(); // ready
  for (const [index, rate] of RATES.entries()) {
    const sent = await sendAt(socket, port, rate);
    await sleep(300);
    const summary = nextLine();
    for (let i = 0; i < 3; i++) {
      socket.send(`END ${index}`, port, '127.0.0.1');
      await sleep(50);
    }
    const result = JSON.parse(await summary) as RunResult;
    referenceP99.set(rate, result.p99);
    console.log(row('reference', rate, sent, result));
  }
  socket.send('QUIT', port, '127.0.0.1');
  receiver.kill();
}

/** Resident memory (kB) of every descendant of `pid`, by command name. */
function residentMemory(pid: number): Map<string, number> {
  const result = new Map<string, number>();
  for (const child of descendants(pid)) {
    try {
      const status = readFileSync(`/proc/${child}/status`, 'utf8');
      const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? String(child);
      const rss = Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      result.set(name, (result.get(name) ?? 0) + rss);
    } catch {
      // ended meanwhile
    }
  }
  return result;
}

async function main(): Promise<void> {
  const socket = createSocket('udp4');
  await new Promise<void>((done) => socket.bind(0, '127.0.0.1', done));
  socket.setSendBufferSize(4 * 1024 * 1024);

  console.log(`UDP delivery, ${SECONDS} s per rate, ~${PAD.length + 20}-byte datagrams`);
  await benchReference(socket);

  const app = await startApp({ name: 'bench-host' });
  try {
    await app.waitFor(() => app.execute<boolean>('return !!document.querySelector("[data-desktop-api]")'));
    await sleep(3000); // idle with the page loaded
    const memory = residentMemory(app.driverPid);
    memory.delete('WebKitWebDriver');
    let total = 0;
    for (const [name, kb] of memory) {
      total += kb;
      console.log(`memory     ${name.padEnd(22)} ${(kb / 1024).toFixed(1).padStart(7)} MB resident`);
      const host = name.startsWith('veyra-duvu');
      reportFigure('host-delivery', { name: `idle resident, ${host ? 'host process' : name}`, value: kb / 1024, unit: 'MB', atMost: host ? 80 : undefined });
    }
    console.log(`memory     ${'host + web processes'.padEnd(22)} ${(total / 1024).toFixed(1).padStart(7)} MB resident`);
    reportFigure('host-delivery', { name: 'idle resident, host + web processes', value: total / 1024, unit: 'MB', atMost: 350 });
    await benchPage(app, socket);
  } finally {
    socket.close();
    await app.close();
  }
}

await main();
