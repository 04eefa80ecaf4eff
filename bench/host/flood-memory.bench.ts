// Resident memory of the host under a flood of 8 KiB datagrams on one port, while a second port
// gets a slow steady stream: the host's peak resident size (VmHWM) against its size at idle, and
// how much of each port's traffic reached the page. Prints figures; never fails on a number.
// Run (after building build/release): scripts/lib/with-xvfb.sh npx tsx bench/host/flood-memory.bench.ts [seconds]

import { createSocket } from 'node:dgram';
import { readFileSync } from 'node:fs';
import { descendants, startApp, type App } from '../../tests/e2e/lib/webkitApp';
import { freeUdpPort } from '../../tests/e2e/lib/udp';
import { reportFigure } from '../lib/figures';

const SECONDS = Number(process.argv[2] ?? 10);
const FLOOD_BYTES = 8192;
const QUIET_RATE = 50; // datagrams per second on the second port
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

function processesNamed(app: App, prefix: string): number[] {
  return descendants(app.driverPid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(prefix);
    } catch {
      return false;
    }
  });
}

/** VmRSS and VmHWM (peak) of a process, in MB. */
function memory(pid: number): { rss: number; peak: number } {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (field: string) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0);
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

async function main(): Promise<void> {
  const app = await startApp({ name: 'bench-flood' });
  const flooder = createSocket('udp4');
  const quiet = createSocket('udp4');
  try {
    await Promise.all([flooder, quiet].map((s) => new Promise<void>((done) => s.bind(0, '127.0.0.1', done))));
    flooder.setSendBufferSize(4 * 1024 * 1024);
    const [floodPort, quietPort] = [await freeUdpPort(), await freeUdpPort()];
    await app.waitFor(() => app.execute<boolean>('return !!document.querySelector("[data-desktop-api]")'));
    await app.execute(
      `window.__bench = {};
       window.__veyraDesktopAPI.addUDPMessageReceivedListener((bytes, rinfo) => {
         window.__bench[rinfo.destinationPort] = (window.__bench[rinfo.destinationPort] || 0) + 1;
       });
       window.__veyraDesktopAPI.setUDPListenPorts(arguments[0]);`,
      [floodPort, quietPort],
    );
    await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${quietPort}`));
    await sleep(3000);
    const [host] = processesNamed(app, 'veyra-duvu');
    if (!host) throw new Error('host process not found');
    const idle = memory(host);

    const payload = Buffer.alloc(FLOOD_BYTES, 0x42);
    let flooded = 0;
    let quietSent = 0;
    let sampledMax = idle.rss;
    const start = Date.now();
    const sampler = setInterval(() => {
      sampledMax = Math.max(sampledMax, memory(host).rss);
    }, 100);
    const quietTimer = setInterval(() => {
      quiet.send(`quiet ${quietSent++}`, quietPort, '127.0.0.1');
    }, 1000 / QUIET_RATE);
    while (Date.now() - start < SECONDS * 1000) {
      for (let i = 0; i < 64; i++, flooded++) flooder.send(payload, floodPort, '127.0.0.1');
      await new Promise((done) => setImmediate(done));
    }
    clearInterval(quietTimer);
    const elapsed = (Date.now() - start) / 1000;
    // Let the page drain what is still queued, then read the counts.
    let previous = -1;
    for (let waited = 0; waited < 30_000; waited += 500) {
      await sleep(500);
      const counts = await app.execute<Record<string, number>>('return window.__bench');
      const total = Object.values(counts).reduce((a, b) => a + b, 0);
      if (total === previous) break;
      previous = total;
    }
    clearInterval(sampler);
    const end = memory(host);
    const counts = await app.execute<Record<string, number>>('return window.__bench');
    const mb = (value: number) => `${value.toFixed(1).padStart(7)} MB`;
    console.log(`flood: ${FLOOD_BYTES}-byte datagrams for ${elapsed.toFixed(1)} s to one port, ${QUIET_RATE}/s to another`);
    console.log(`host resident at idle        ${mb(idle.rss)}`);
    console.log(`host resident peak (VmHWM)   ${mb(end.peak)}   (sampled max ${mb(sampledMax).trim()})`);
    console.log(`host resident after draining ${mb(end.rss)}`);
    console.log(`flooded port  sent ${String(flooded).padStart(8)}  (${Math.round(flooded / elapsed)}/s)  delivered ${String(counts[floodPort] ?? 0).padStart(8)}`);
    reportFigure('host-flood', { name: `host resident peak under a flood of ${FLOOD_BYTES}-byte datagrams (idle ${idle.rss.toFixed(0)} MB)`, value: end.peak, unit: 'MB' });
    reportFigure('host-flood', { name: `quiet port delivered while flooded (${quietSent} sent)`, value: (100 * (counts[quietPort] ?? 0)) / Math.max(1, quietSent), unit: '%' });
    console.log(`quiet port    sent ${String(quietSent).padStart(8)}  delivered ${String(counts[quietPort] ?? 0).padStart(8)}`);
    for (const pid of processesNamed(app, 'WebKitWebProces')) {
      console.log(`web process ${pid} resident peak ${mb(memory(pid).peak)}`);
    }
  } finally {
    flooder.close();
    quiet.close();
    await app.close();
  }
}

await main();
