// Where the memory of the app at idle goes: for the host and its web processes, resident (RSS),
// proportional (PSS: shared pages split among the processes that map them) and private (USS)
// size, and for each what holds its resident pages (the program's image with the embedded asset
// table, WebKit and JavaScriptCore, the software GL stack, other libraries, heaps, shared memory).
// Measured twice in one run: idle on the sign-in screen, and idle on the main screen (signed in
// at the local identity provider, three boats configured on their own UDP ports, no data yet),
// each with the page's JavaScript heap from the engine's collection log (JSC_logGC).
// Prints figures; never fails on a number.
// Run (after building build/release): scripts/lib/with-xvfb.sh npx tsx bench/host/memory.bench.ts

import { reportFigure } from '../lib/figures';
import { signIn, startLocalServices } from '../../tests/e2e/lib/services';
import { freeUdpPort } from '../../tests/e2e/lib/udp';
import { descendants, startApp, type App } from '../../tests/e2e/lib/webkitApp';
import { jsHeapsFromGcLog } from './jscHeap';
import { appProcesses, memoryBreakdown, memoryRollup } from './smaps';

const IDLE_MS = 5000;
const BOATS = 3;
const BENCH = 'host-memory';
const mb = (kb: number) => kb / 1024;
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/**
 * Prints and reports the idle memory of every process of the app. `screen` is empty for the
 * sign-in screen (the figures' names from before the main screen was measured) or names the screen.
 */
function reportIdle(app: App, screen: string): void {
  const idle = screen ? `idle on the ${screen}` : 'idle';
  console.log(`--- ${idle}`);
  const totals = { rss: 0, pss: 0, uss: 0 };
  for (const { label, pid } of appProcesses(descendants(app.driverPid))) {
    const { groups, totalKb } = memoryBreakdown(pid);
    const { pss, uss } = memoryRollup(pid);
    totals.rss += totalKb;
    totals.pss += pss;
    totals.uss += uss;
    console.log(`${label}: resident ${mb(totalKb).toFixed(1)} MB, proportional ${mb(pss).toFixed(1)} MB, private ${mb(uss).toFixed(1)} MB`);
    for (const group of groups) {
      console.log(`   ${group.name.padEnd(52)} ${mb(group.rssKb).toFixed(1).padStart(7)} MB resident, ${mb(group.privateKb).toFixed(1).padStart(6)} MB private`);
    }
    reportFigure(BENCH, { name: `${idle} resident, ${label}`, value: mb(totalKb), unit: 'MB', atMost: label === 'host' ? 80 : undefined });
    reportFigure(BENCH, { name: `${idle} proportional (PSS), ${label}`, value: mb(pss), unit: 'MB' });
    reportFigure(BENCH, { name: `${idle} private (USS), ${label}`, value: mb(uss), unit: 'MB' });
    if (label === 'host' && !screen) {
      for (const group of groups.slice(0, 6)) {
        reportFigure(BENCH, { name: `idle host resident: ${group.name}`, value: mb(group.rssKb), unit: 'MB' });
      }
    }
    if (label === 'web process') {
      const anonymous = groups.find((group) => group.name.startsWith('anonymous'));
      if (anonymous) reportFigure(BENCH, { name: `${idle} web process anonymous memory (heaps, JS, GL buffers, stacks)`, value: mb(anonymous.rssKb), unit: 'MB' });
    }
  }
  // The page's main thread heap is the largest; workers (the map's) have their own.
  const heaps = jsHeapsFromGcLog(app.output());
  for (const heap of heaps) console.log(`JavaScript heap ${heap.id}: ${heap.afterLastKb} kB after its last collection (${heap.collections} collections)`);
  if (heaps[0]) reportFigure(BENCH, { name: `${idle} page JavaScript heap after collection`, value: mb(heaps[0].afterLastKb), unit: 'MB' });
  console.log(`total: resident ${mb(totals.rss).toFixed(1)} MB, proportional ${mb(totals.pss).toFixed(1)} MB, private ${mb(totals.uss).toFixed(1)} MB`);
  reportFigure(BENCH, { name: `${idle} resident, host + web processes`, value: mb(totals.rss), unit: 'MB', atMost: 350 });
  reportFigure(BENCH, { name: `${idle} proportional (PSS), host + web processes`, value: mb(totals.pss), unit: 'MB' });
  reportFigure(BENCH, { name: `${idle} private (USS), host + web processes`, value: mb(totals.uss), unit: 'MB' });
}

const ports: number[] = [];
while (ports.length < BOATS) {
  const port = await freeUdpPort();
  if (!ports.includes(port)) ports.push(port);
}
// Signing in needs the identity provider only; without the API the online boat list stays empty.
const services = await startLocalServices({ api: false, live: false });
const app = await startApp({ name: 'bench-memory', env: { ...services.appEnv, JSC_logGC: 'true' } });
try {
  await app.waitFor(() => app.execute<boolean>('return !!document.querySelector("[data-desktop-api]")'));
  await sleep(IDLE_MS);
  reportIdle(app, '');

  await signIn(app);
  // Three boats on fresh ports, as a team configures them (the page's pre-configured list first
  // has to be stored, or it would overwrite this one).
  await app.waitFor(() => app.execute<boolean>('return localStorage.getItem("SelectedBoats") !== null'));
  await app.execute(
    `localStorage.setItem('SelectedBoats', JSON.stringify(arguments[0]));
     location.reload(); return true;`,
    ports.map((port, i) => ({ boatKey: `Boat_OFFLINE_Idle${i + 1}`, ports: [port], udpEnabled: true })),
  );
  for (const port of ports) await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${port}`), { message: `port ${port} not listened on` });
  await app.waitFor(() => app.execute<boolean>('return !!document.querySelector(".veyra-dashboard")'));
  await sleep(IDLE_MS);
  reportIdle(app, 'main screen');
} finally {
  await app.close();
  await services.stop();
}
