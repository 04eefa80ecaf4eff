// Map update in Chromium with software GL (SwiftShader): a page of one map cell with three boats at
// 25 Hz. Each update brings new data: the page's clock moves on by STEP ms and every boat's samples
// up to it are appended and drawn at once (as the app does at its refresh interval); measured is
// the time from handing the data to the page until the renderer has drawn the frame that shows it
// (its idle event after the change: the sources updated, tiles reloaded, the frame painted). Also
// printed: the first frame after new data (the map holds frames until the update's sources have
// loaded, so this is the frame that shows it, unless a source took longer than the hold's limit; the
// idle event comes a frame later, after the renderer placed the moved labels) and the frames drawn.
// Measured twice in the same run: with one-hour tracks, and the same boats, map and camera with
// tracks of only the seconds since the page loaded.
// Run: npx tsx bench/map/map-update.bench.ts (it builds the dashboard harness first)
// Options: UPDATES (default 60), BOATS (3), RATE (25), HISTORY seconds (3600), STEP ms (500),
// HARNESS (a harness built before, e.g. from another commit, served instead of building one: for
// back-to-back comparisons), PROFILE=1 (a Chromium trace over the measured updates with tracks: busy time per thread and the
// JavaScript functions with the most own time, page and renderer workers; the whole trace is kept
// in artifacts/bench/map-update-trace.json for the browser's performance panel).

import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { build } from 'vite';
import { MAP_FRAME_EVENT, MAP_IDLE_EVENT } from '../../ui/map/mapEvents';
import { launchChromium, serveDirectory } from '../../tests/page/support';
import { startTrace, stopTrace, summariseTrace } from '../lib/chromiumTrace';
import { FIGURES_DIRECTORY, reportFigure } from '../lib/figures';

const root = resolve(import.meta.dirname, '../..');
const updates = Number(process.env.UPDATES ?? 60);
const boats = Number(process.env.BOATS ?? 3);
const rate = Number(process.env.RATE ?? 25);
const history = Number(process.env.HISTORY ?? 3600);
const step = Number(process.env.STEP ?? 500);
const profile = process.env.PROFILE === '1';
const UPDATE_MEDIAN_TARGET_MS = 60;
const WARM_UP_UPDATES = 5;

function percentile(sorted: readonly number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1) + 0.5))] ?? Number.NaN;
}

interface Run {
  /** New data to frame drawn. */
  readonly update: number[];
  /** New data to the first frame drawn after it. */
  readonly firstFrame: number[];
  /** The page's own work (appending the data, React, track features, handing them to the renderer). */
  readonly page: number[];
  /** Frames the renderer drew from new data to the last frame showing it. */
  readonly frames: number[];
  readonly segments: number;
  /** Updates after which no frame was drawn within 20 s (left out of the figures). */
  readonly timedOut: number;
  readonly trace?: string[];
}

async function measure(url: string, historySeconds: number, withProfile: boolean): Promise<Run> {
  const browser = await launchChromium({ width: 1000, height: 800 });
  try {
    const { page } = browser;
    // One large map cell; the display window holds the whole history.
    await browser.context.addInitScript((windowSeconds) => {
      localStorage.setItem('LiveDataGrid_Grid', JSON.stringify([[{ i: 'map-cell', type: 'map', layout: { x: 0, y: 0, w: 6, h: 6 } }]]));
      localStorage.setItem('LiveDataDisplayWindowSize', JSON.stringify(windowSeconds));
    }, history);
    await page.goto(`${url}?boats=${boats}&rate=${rate}&history=${historySeconds}&live=0`);
    await page.waitForSelector('.veyra-map[data-loaded]', { state: 'attached', timeout: 180_000 });
    await page.waitForFunction((expected) => (window.__harness?.rows() ?? []).every((n) => n >= expected), Math.floor(historySeconds * rate * 0.99), { timeout: 180_000 });
    await page.waitForSelector('.veyra-map-drawing', { state: 'attached', timeout: 60_000 });
    console.log(`  page with ${historySeconds} s of history loaded; measuring`);
    const run = (count: number, warmUp: number) =>
      page.evaluate(
        async ({ count, warmUp, stepMs, idleEvent, frameEvent }) => {
          const container = document.querySelector('.veyra-map-canvas')!;
          const harness = window.__harness!;
          // The page's clock runs virtually from here: each update is STEP ms later.
          const w = window as unknown as { __clock?: number };
          w.__clock ??= Date.now();
          Date.now = () => w.__clock!;
          const update: number[] = [];
          const pageWork: number[] = [];
          const frames: number[] = [];
          const firstFrame: number[] = [];
          let framesDrawn = 0;
          let firstFrameAt = 0;
          container.addEventListener(frameEvent, () => {
            if (framesDrawn++ === 0) firstFrameAt = performance.now();
          });
          let timedOut = 0;
          for (let i = 0; i < count + warmUp; i++) {
            // Whatever the last update left (workers, tiles) settles first.
            await new Promise((done) => setTimeout(done, 100));
            // (No named helpers in here: the bundler's name wrappers do not exist in the page.)
            const frame = new Promise<boolean>((done) => {
              container.addEventListener(idleEvent, () => done(true), { once: true });
              setTimeout(() => done(false), 20_000);
            });
            w.__clock += stepMs;
            framesDrawn = 0;
            const t0 = performance.now();
            harness.advance(w.__clock);
            const t1 = performance.now();
            const drawn = await frame;
            const t2 = performance.now();
            if (!drawn) timedOut++;
            else if (i >= warmUp) {
              pageWork.push(t1 - t0);
              update.push(t2 - t0);
              firstFrame.push(firstFrameAt - t0);
              frames.push(framesDrawn);
            }
          }
          const segments = Number(document.querySelector<HTMLElement>('.veyra-map-drawing')?.dataset.trackSegments ?? 0);
          return { update, firstFrame, page: pageWork, frames, segments, timedOut };
        },
        { count, warmUp, stepMs: step, idleEvent: MAP_IDLE_EVENT, frameEvent: MAP_FRAME_EVENT },
      );
    const measured = await run(updates, WARM_UP_UPDATES);
    if (!withProfile) return measured;
    const cdp = await page.context().newCDPSession(page);
    await startTrace(cdp);
    const started = Date.now();
    await run(Math.min(updates, 20), 0);
    const span = Date.now() - started;
    const events = await stopTrace(cdp);
    mkdirSync(FIGURES_DIRECTORY, { recursive: true });
    writeFileSync(resolve(FIGURES_DIRECTORY, 'map-update-trace.json'), JSON.stringify({ traceEvents: events }));
    const trace = summariseTrace(events, span);
    return { ...measured, trace };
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
  const harness = process.env.HARNESS;
  if (!harness) await build({ configFile: resolve(root, 'vite.harness.config.ts'), configLoader: 'bundle', logLevel: 'warn' });
  const server = await serveDirectory(harness ? resolve(harness) : resolve(root, 'build/harness-dist'));
  try {
    const withTracks = await measure(server.url, history, profile);
    const without = await measure(server.url, 0, false);
    const load = `${boats} boats × ${rate} Hz`;
    if (withTracks.trace) for (const traceLine of withTracks.trace) console.log(traceLine);
    console.log(`map update, software GL: ${load}, ${step} ms of new data per update, ${history} s tracks (${withTracks.segments} segments) against tracks since load (${without.segments}), ${updates} updates each`);
    if (withTracks.timedOut + without.timedOut > 0) console.log(`updates without a drawn frame within 20 s: ${withTracks.timedOut} with tracks, ${without.timedOut} without`);
    console.log(line('with tracks: new data -> frame drawn', withTracks.update));
    console.log(line('with tracks: new data -> first frame', withTracks.firstFrame));
    console.log(line('with tracks: page work', withTracks.page));
    console.log(line('without tracks: new data -> frame drawn', without.update));
    console.log(line('without tracks: new data -> first frame', without.firstFrame));
    console.log(line('without tracks: page work', without.page));
    console.log(`frames drawn per update: median ${median(withTracks.frames)} (max ${Math.max(...withTracks.frames)}) with tracks, ${median(without.frames)} (max ${Math.max(...without.frames)}) without`);
    reportFigure('map-update', { name: `map update median, ${load} with ${history} s tracks, software GL`, value: median(withTracks.update), unit: 'ms', atMost: UPDATE_MEDIAN_TARGET_MS });
    reportFigure('map-update', { name: `map update p95, ${load} with ${history} s tracks, software GL`, value: p95(withTracks.update), unit: 'ms' });
    reportFigure('map-update', { name: `map update to first frame median, ${load} with ${history} s tracks, software GL`, value: median(withTracks.firstFrame), unit: 'ms' });
    reportFigure('map-update', { name: `map update median, ${load} without tracks, software GL`, value: median(without.update), unit: 'ms' });
    reportFigure('map-update', { name: `page work per map update median, ${load} with ${history} s tracks`, value: median(withTracks.page), unit: 'ms' });
    reportFigure('map-update', { name: `frames drawn per map update median, ${load} with ${history} s tracks`, value: median(withTracks.frames), unit: 'frames' });
    console.log(`machine load average (1 min) during the run: ${loadavg()[0]!.toFixed(2)}`);
  } finally {
    await server.close();
  }
}

await main();
