// Where the memory of the app at idle goes: for the host and its web processes, resident (RSS),
// proportional (PSS: shared pages split among the processes that map them) and private (USS)
// size, and for each what holds its resident pages (the program's image with the embedded asset
// table, WebKit and JavaScriptCore, the software GL stack, other libraries, heaps, shared memory).
// Prints figures; never fails on a number.
// Run (after building build/release): scripts/lib/with-xvfb.sh npx tsx bench/host/memory.bench.ts

import { reportFigure } from '../lib/figures';
import { descendants, startApp } from '../../tests/e2e/lib/webkitApp';
import { appProcesses, memoryBreakdown, memoryRollup } from './smaps';

const IDLE_MS = 5000;
const BENCH = 'host-memory';
const mb = (kb: number) => kb / 1024;

const app = await startApp({ name: 'bench-memory' });
try {
  await app.waitFor(() => app.execute<boolean>('return !!document.querySelector("[data-desktop-api]")'));
  await new Promise((done) => setTimeout(done, IDLE_MS));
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
    reportFigure(BENCH, { name: `idle resident, ${label}`, value: mb(totalKb), unit: 'MB', atMost: label === 'host' ? 80 : undefined });
    reportFigure(BENCH, { name: `idle proportional (PSS), ${label}`, value: mb(pss), unit: 'MB' });
    reportFigure(BENCH, { name: `idle private (USS), ${label}`, value: mb(uss), unit: 'MB' });
    if (label === 'host') {
      for (const group of groups.slice(0, 6)) {
        reportFigure(BENCH, { name: `idle host resident: ${group.name}`, value: mb(group.rssKb), unit: 'MB' });
      }
    }
  }
  console.log(`total: resident ${mb(totals.rss).toFixed(1)} MB, proportional ${mb(totals.pss).toFixed(1)} MB, private ${mb(totals.uss).toFixed(1)} MB`);
  reportFigure(BENCH, { name: 'idle resident, host + web processes', value: mb(totals.rss), unit: 'MB', atMost: 350 });
  reportFigure(BENCH, { name: 'idle proportional (PSS), host + web processes', value: mb(totals.pss), unit: 'MB' });
  reportFigure(BENCH, { name: 'idle private (USS), host + web processes', value: mb(totals.uss), unit: 'MB' });
} finally {
  await app.close();
}
