// Redraw time of the default dashboard page in Chromium: three boats at 25 Hz with one hour of
// history; each redraw half a second later with that half second of samples of every boat, then
// redraws whose clock moved a second, without new data (every cell's clock due).
// Run: npx tsx bench/dashboard/redraw.bench.ts (it builds the dashboard harness first)
// Options: REDRAWS (default 300), BOATS (3), RATE (25), HISTORY seconds (3600), PROFILE=1 (prints
// the functions with the most own time over the redraws, from Chromium's sampling profiler, of an
// unminified build).

import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { build } from 'vite';
import { launchChromium, serveDirectory } from '../../tests/page/support';
import { reportFigure } from '../lib/figures';

const root = resolve(import.meta.dirname, '../..');

const redraws = Number(process.env.REDRAWS ?? 300);
const boats = Number(process.env.BOATS ?? 3);
const rate = Number(process.env.RATE ?? 25);
const history = Number(process.env.HISTORY ?? 3600);
const profile = process.env.PROFILE === '1';

interface ProfileNode {
  readonly id: number;
  readonly callFrame: { readonly functionName: string; readonly url: string; readonly lineNumber: number };
}

/** Own time per function (by name and place), the largest first. */
function topFunctions(nodes: readonly ProfileNode[], samples: readonly number[], timeDeltas: readonly number[], count: number): string[] {
  const byId = new Map(nodes.map((node) => [node.id, node]));
  const own = new Map<string, number>();
  samples.forEach((id, i) => {
    const frame = byId.get(id)?.callFrame;
    const key = frame ? `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop() ?? ''}:${frame.lineNumber + 1}` : '?';
    own.set(key, (own.get(key) ?? 0) + (timeDeltas[i] ?? 0) / 1000);
  });
  const total = [...own.values()].reduce((a, b) => a + b, 0);
  return [...own]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([key, ms]) => `${((100 * ms) / total).toFixed(1).padStart(5)} %  ${key}`);
}

function percentile(sorted: readonly number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1) + 0.5))] ?? Number.NaN;
}

function summary(name: string, samples: number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  const fmt = (v: number) => v.toFixed(2).padStart(7);
  return `${name.padEnd(34)} median ${fmt(percentile(sorted, 0.5))} ms   p95 ${fmt(percentile(sorted, 0.95))} ms   max ${fmt(sorted.at(-1) ?? NaN)} ms`;
}

async function main(): Promise<void> {
  // Always from the current sources: a harness left over from an older build would measure old code.
  // Profiled, the code is left unminified so that the functions keep their names.
  await build({ configFile: resolve(root, 'vite.harness.config.ts'), configLoader: 'bundle', logLevel: 'warn', ...(profile ? { build: { minify: false } } : {}) });
  const server = await serveDirectory(resolve(root, 'build/harness-dist'));
  const browser = await launchChromium({ width: 1200, height: 900 });
  try {
    const { page } = browser;
    // tsx keeps function names through a helper that functions sent to the page would lack.
    await page.addInitScript({ content: 'window.__name = (f) => f;' });
    const loadStart = Date.now();
    await page.goto(`${server.url}?boats=${boats}&rate=${rate}&history=${history}&live=0`);
    await page.waitForFunction(
      (expected) => (window.__harness?.rows() ?? []).every((n) => n >= expected) && (window.__harness?.rows().length ?? 0) > 0,
      Math.floor(history * rate * 0.99),
      { timeout: 120_000 },
    );
    await page.waitForSelector('.veyra-line-graph g.lines path[d^="M"]');
    const rows = await page.evaluate(() => window.__harness!.rows());
    console.log(`dashboard redraw: ${boats} boats × ${rate} Hz × ${history} s history (rows per boat: ${rows.join(', ')}), loaded in ${((Date.now() - loadStart) / 1000).toFixed(1)} s`);

    const cdp = profile ? await page.context().newCDPSession(page) : undefined;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    const result = await page.evaluate((count) => {
      const harness = window.__harness!;
      // The page's clock runs virtually: every redraw is half a second later, as at the default
      // refresh interval, and brings that half second of samples of every boat.
      let clock = Date.now();
      Date.now = () => clock;
      const measure = (redraw: () => void) => {
        const render: number[] = [];
        const withLayout: number[] = [];
        for (let i = 0; i < count; i++) {
          const t0 = performance.now();
          redraw();
          const t1 = performance.now();
          // Style and layout of the changed page, as the next frame would do.
          document.body.getBoundingClientRect();
          void document.querySelector('.veyra-grid')?.clientHeight;
          const t2 = performance.now();
          render.push(t1 - t0);
          withLayout.push(t2 - t0);
        }
        return { render, withLayout };
      };
      const withData = () => {
        clock += 500;
        harness.advance(clock);
      };
      for (let i = 0; i < 20; i++) withData();
      const data = measure(withData);
      // No new data: the clock moves a second on each redraw, forth and back so that the window
      // stays over the data, and every cell's clock is due.
      let step = 1000;
      const clockOnly = measure(() => {
        clock += step;
        step = -step;
        harness.redraw();
      });
      const points = [...document.querySelectorAll('.veyra-line-graph g.lines path')].map((p) => (p.getAttribute('d')?.match(/[ML]/g) ?? []).length);
      return { data, clockOnly, points };
    }, redraws);
    if (cdp) {
      const { profile: taken } = (await cdp.send('Profiler.stop')) as { profile: { nodes: ProfileNode[]; samples?: number[]; timeDeltas?: number[] } };
      console.log('own time over all redraws (sampled):');
      for (const line of topFunctions(taken.nodes, taken.samples ?? [], taken.timeDeltas ?? [], 25)) console.log(`  ${line}`);
    }
    console.log(`points drawn per chart line: ${result.points.join(', ')}`);
    console.log(summary('new data: render + commit', result.data.render));
    console.log(summary('new data: + style/layout', result.data.withLayout));
    console.log(summary('clock only: render + commit', result.clockOnly.render));
    console.log(summary('clock only: + style/layout', result.clockOnly.withLayout));
    const p95 = (samples: readonly number[]) => percentile([...samples].sort((x, y) => x - y), 0.95);
    const load = `${boats} boats × ${rate} Hz × ${history} s`;
    reportFigure('dashboard-redraw', { name: `default page redraw with new data, with style/layout, p95, ${load}`, value: p95(result.data.withLayout), unit: 'ms' });
    reportFigure('dashboard-redraw', { name: `default page redraw without new data, with style/layout, p95, ${load}`, value: p95(result.clockOnly.withLayout), unit: 'ms' });
    console.log(`machine load average (1 min) during the run: ${loadavg()[0]!.toFixed(2)}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
