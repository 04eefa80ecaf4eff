// Map update in Chromium with software GL (SwiftShader): a page of one map cell with three boats at
// 25 Hz; each update redraws the page at a new "now" and waits until the renderer has drawn the
// new frame. Measured twice in the same run: with one-hour tracks, and the same boats, map and
// camera without track data (a page whose data starts when it loads, so its tracks hold only the
// seconds since then).
// Run: npx tsx bench/map/map-update.bench.ts (it builds the dashboard harness first)
// Options: UPDATES (default 60), BOATS (3), RATE (25), HISTORY seconds (3600).

import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { build } from 'vite';
import { MAP_IDLE_EVENT } from '../../ui/map/mapEvents';
import { launchChromium, serveDirectory } from '../../tests/page/support';
import { reportFigure } from '../lib/figures';

const root = resolve(import.meta.dirname, '../..');
const updates = Number(process.env.UPDATES ?? 60);
const boats = Number(process.env.BOATS ?? 3);
const rate = Number(process.env.RATE ?? 25);
const history = Number(process.env.HISTORY ?? 3600);
const UPDATE_MEDIAN_TARGET_MS = 60;
/** Data generated ahead of the clock: the boats keep positions for the whole run. */
const LEAD_SECONDS = 600;

function percentile(sorted: readonly number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1) + 0.5))] ?? Number.NaN;
}

interface Run {
  /** New data to frame drawn. */
  readonly update: number[];
  /** The page's own work (React, track features, handing the data to the renderer). */
  readonly page: number[];
  readonly segments: number;
  /** Updates after which no frame was drawn within 20 s (left out of the figures). */
  readonly timedOut: number;
}

async function measure(url: string, historySeconds: number): Promise<Run> {
  const browser = await launchChromium({ width: 1000, height: 800 });
  try {
    const { page } = browser;
    // One large map cell; the display window holds the whole history.
    await browser.context.addInitScript((windowSeconds) => {
      localStorage.setItem('LiveDataGrid_Grid', JSON.stringify([[{ i: 'map-cell', type: 'map', layout: { x: 0, y: 0, w: 6, h: 6 } }]]));
      localStorage.setItem('LiveDataDisplayWindowSize', JSON.stringify(windowSeconds));
    }, history);
    await page.goto(`${url}?boats=${boats}&rate=${rate}&history=${historySeconds}&live=0&lead=${LEAD_SECONDS}`);
    await page.waitForSelector('.veyra-map[data-loaded]', { state: 'attached', timeout: 180_000 });
    await page.waitForFunction((expected) => (window.__harness?.rows() ?? []).every((n) => n >= expected), Math.floor((historySeconds + LEAD_SECONDS) * rate * 0.99), { timeout: 180_000 });
    await page.waitForSelector('.veyra-map-drawing', { state: 'attached', timeout: 60_000 });
    console.log(`  page with ${historySeconds} s of history loaded; measuring`);
    return await page.evaluate(
      async ({ count, idleEvent }) => {
        const container = document.querySelector('.veyra-map-canvas')!;
        const update: number[] = [];
        const pageWork: number[] = [];
        let timedOut = 0;
        for (let i = 0; i < count + 5; i++) {
          // A moment later, so that "now" and with it every track has moved.
          await new Promise((done) => setTimeout(done, 50));
          // (No named helpers in here: the bundler's name wrappers do not exist in the page.)
          const frame = new Promise<boolean>((done) => {
            container.addEventListener(idleEvent, () => done(true), { once: true });
            setTimeout(() => done(false), 20_000);
          });
          const t0 = performance.now();
          window.__harness!.redraw();
          const t1 = performance.now();
          const drawn = await frame;
          const t2 = performance.now();
          if (!drawn) timedOut++;
          else if (i >= 5) {
            pageWork.push(t1 - t0);
            update.push(t2 - t0);
          }
        }
        const segments = Number(document.querySelector<HTMLElement>('.veyra-map-drawing')?.dataset.trackSegments ?? 0);
        return { update, page: pageWork, segments, timedOut };
      },
      { count: updates, idleEvent: MAP_IDLE_EVENT },
    );
  } finally {
    await browser.close();
  }
}

function line(name: string, samples: readonly number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  const fmt = (v: number) => v.toFixed(1).padStart(7);
  return `${name.padEnd(40)} median ${fmt(percentile(sorted, 0.5))} ms   p95 ${fmt(percentile(sorted, 0.95))} ms   max ${fmt(sorted.at(-1) ?? Number.NaN)} ms`;
}

const median = (samples: readonly number[]) => percentile([...samples].sort((a, b) => a - b), 0.5);
const p95 = (samples: readonly number[]) => percentile([...samples].sort((a, b) => a - b), 0.95);

async function main(): Promise<void> {
  // Always from the current sources: a harness left over from an older build would measure old code.
  await build({ configFile: resolve(root, 'vite.harness.config.ts'), configLoader: 'bundle', logLevel: 'warn' });
  const server = await serveDirectory(resolve(root, 'build/harness-dist'));
  try {
    const withTracks = await measure(server.url, history);
    const without = await measure(server.url, 0);
    const load = `${boats} boats × ${rate} Hz`;
    console.log(`map update, software GL: ${load}, ${history} s tracks (${withTracks.segments} segments) against no tracks (${without.segments}), ${updates} updates each`);
    if (withTracks.timedOut + without.timedOut > 0) console.log(`updates without a drawn frame within 20 s: ${withTracks.timedOut} with tracks, ${without.timedOut} without`);
    console.log(line('with tracks: new data -> frame drawn', withTracks.update));
    console.log(line('with tracks: page work', withTracks.page));
    console.log(line('without tracks: new data -> frame drawn', without.update));
    console.log(line('without tracks: page work', without.page));
    reportFigure('map-update', { name: `map update median, ${load} with ${history} s tracks, software GL`, value: median(withTracks.update), unit: 'ms', atMost: UPDATE_MEDIAN_TARGET_MS });
    reportFigure('map-update', { name: `map update p95, ${load} with ${history} s tracks, software GL`, value: p95(withTracks.update), unit: 'ms' });
    reportFigure('map-update', { name: `map update median, ${load} without tracks, software GL`, value: median(without.update), unit: 'ms' });
    reportFigure('map-update', { name: `page work per map update median, ${load} with ${history} s tracks`, value: median(withTracks.page), unit: 'ms' });
    console.log(`machine load average (1 min) during the run: ${loadavg()[0]!.toFixed(2)}`);
  } finally {
    await server.close();
  }
}

await main();
