// Redraw time of the default dashboard page in Chromium: three boats at 25 Hz with one hour of
// history, every redraw a new "now" through the whole page (two charts, four number cells).
// Run: npx tsx bench/dashboard/redraw.bench.ts (it builds the dashboard harness first)
// Options: REDRAWS (default 300), BOATS (3), RATE (25), HISTORY seconds (3600).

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
  await build({ configFile: resolve(root, 'vite.harness.config.ts'), configLoader: 'bundle', logLevel: 'warn' });
  const server = await serveDirectory(resolve(root, 'build/harness-dist'));
  const browser = await launchChromium({ width: 1200, height: 900 });
  try {
    const { page } = browser;
    const loadStart = Date.now();
    await page.goto(`${server.url}?boats=${boats}&rate=${rate}&history=${history}&live=0&lead=120`);
    await page.waitForFunction(
      (expected) => (window.__harness?.rows() ?? []).every((n) => n >= expected) && (window.__harness?.rows().length ?? 0) > 0,
      Math.floor((history + 120) * rate * 0.99),
      { timeout: 120_000 },
    );
    await page.waitForSelector('.veyra-line-graph g.lines path[d^="M"]');
    const rows = await page.evaluate(() => window.__harness!.rows());
    console.log(`dashboard redraw: ${boats} boats × ${rate} Hz × ${history} s history (rows per boat: ${rows.join(', ')}), loaded in ${((Date.now() - loadStart) / 1000).toFixed(1)} s`);

    const result = await page.evaluate((count) => {
      const harness = window.__harness!;
      const render: number[] = [];
      const withLayout: number[] = [];
      for (let i = 0; i < 20; i++) harness.redraw();
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        harness.redraw();
        const t1 = performance.now();
        // Style and layout of the changed page, as the next frame would do.
        document.body.getBoundingClientRect();
        void document.querySelector('.veyra-grid')?.clientHeight;
        const t2 = performance.now();
        render.push(t1 - t0);
        withLayout.push(t2 - t0);
      }
      const points = [...document.querySelectorAll('.veyra-line-graph g.lines path')].map((p) => (p.getAttribute('d')?.match(/[ML]/g) ?? []).length);
      return { render, withLayout, points };
    }, redraws);
    console.log(`points drawn per chart line: ${result.points.join(', ')}`);
    console.log(summary('render + commit (React, d3, DOM)', result.render));
    console.log(summary('render + commit + style/layout', result.withLayout));
    const sorted = [...result.withLayout].sort((a, b) => a - b);
    reportFigure('dashboard-redraw', { name: `default page redraw with style/layout p95, ${boats} boats × ${rate} Hz × ${history} s`, value: percentile(sorted, 0.95), unit: 'ms' });
    console.log(`machine load average (1 min) during the run: ${loadavg()[0]!.toFixed(2)}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
