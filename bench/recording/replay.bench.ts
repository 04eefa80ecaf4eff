// Replay of a recording in the page (Chromium, the replay harness): one hour of three boats (NMEA
// and Expedition datagrams, gateway messages and online deliveries, 10 per second each) played at
// 60× on the default dashboard page: how long it takes to the end and how the frames went, then
// seeking in the replayed hour (forward from the start, back through a checkpoint).
// Run: npx tsx bench/recording/replay.bench.ts (it builds the harness first)
// Options: SECONDS recorded (default 3600), RATE per boat (10), SPEED (60).

import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { build } from 'vite';
import { launchChromium, serveDirectory } from '../../tests/page/support';
import { reportFigure } from '../lib/figures';

const root = resolve(import.meta.dirname, '../..');
const seconds = Number(process.env.SECONDS ?? 3600);
const rate = Number(process.env.RATE ?? 10);
const speed = Number(process.env.SPEED ?? 60);

function percentile(sorted: readonly number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1) + 0.5))] ?? Number.NaN;
}

async function main(): Promise<void> {
  await build({ configFile: resolve(root, 'vite.harness.config.ts'), configLoader: 'bundle', logLevel: 'warn' });
  const server = await serveDirectory(resolve(root, 'build/harness-dist'));
  const browser = await launchChromium({ width: 1200, height: 900 });
  try {
    const { page } = browser;
    await page.addInitScript({ content: 'window.__name = (f) => f;' });
    const loadStart = Date.now();
    await page.goto(`${server.url}replay.html?seconds=${seconds}&rate=${rate}`);
    await page.waitForFunction(() => window.__replayHarness?.ready === true, undefined, { timeout: 300_000 });
    const inputs = await page.evaluate(() => window.__replayHarness!.inputs);
    const load = `${seconds >= 3600 ? `${seconds / 3600} h` : `${seconds / 60} min`} × 3 boats at ${rate} Hz`;
    console.log(`replay: ${load} (${inputs} inputs), harness ready in ${((Date.now() - loadStart) / 1000).toFixed(1)} s`);

    const expectedMs = (seconds * 1000) / speed;
    const run = await page.evaluate(
      ({ speed: s, timeoutMs }) =>
        new Promise<{ wallMs: number; frames: number[]; ended: boolean; replayedMs: number }>((done) => {
          const harness = window.__replayHarness!;
          const start = harness.state().start;
          const frames: number[] = [];
          const began = performance.now();
          let last = began;
          const tick = (t: number) => {
            frames.push(t - last);
            last = t;
            const state = harness.state();
            if (state.ended || t - began > timeoutMs) done({ wallMs: t - began, frames, ended: state.ended, replayedMs: state.time - start });
            else requestAnimationFrame(tick);
          };
          harness.play(s);
          requestAnimationFrame(tick);
        }),
      { speed, timeoutMs: expectedMs * 4 },
    );
    const sorted = [...run.frames].sort((a, b) => a - b);
    const wall = run.wallMs / 1000;
    console.log(`played ${(run.replayedMs / 60_000).toFixed(1)} min at ${speed}× in ${wall.toFixed(1)} s (${(expectedMs / 1000).toFixed(0)} s at full speed)${run.ended ? '' : ' — did not reach the end'}`);
    console.log(`frames: ${run.frames.length} (${(run.frames.length / wall).toFixed(1)}/s)   median ${percentile(sorted, 0.5).toFixed(1)} ms   p95 ${percentile(sorted, 0.95).toFixed(1)} ms   max ${(sorted.at(-1) ?? NaN).toFixed(1)} ms`);
    reportFigure('recording-replay', { name: `replay time to the end, ${load} at ${speed}×`, value: run.ended ? wall : Number.NaN, unit: 's', atMost: (expectedMs / 1000) * 1.1 });
    reportFigure('recording-replay', { name: `frames per second during replay at ${speed}×, ${load}`, value: run.frames.length / wall, unit: 'frames/s' });
    reportFigure('recording-replay', { name: `frame p95 during replay at ${speed}×, ${load}`, value: percentile(sorted, 0.95), unit: 'ms', atMost: 100 });

    // Seeking after playing through (checkpoints every five replayed minutes): to the start, to
    // the last minute, back to the middle.
    const seeks = await page.evaluate(async () => {
      const harness = window.__replayHarness!;
      const { start, end } = harness.state();
      const toStart = await harness.seek(start);
      const toEnd = await harness.seek(end - 60_000);
      const back = await harness.seek(start + (end - start) / 2);
      return { toStart, toEnd, back };
    });
    console.log(`seek to the start ${seeks.toStart.toFixed(0)} ms, to the last minute ${seeks.toEnd.toFixed(0)} ms, back to the middle ${seeks.back.toFixed(0)} ms`);
    reportFigure('recording-replay', { name: `seek back to the middle (from a checkpoint), ${load}`, value: seeks.back, unit: 'ms', atMost: 2000 });
    reportFigure('recording-replay', { name: `seek to the last minute after playing through (from a checkpoint), ${load}`, value: seeks.toEnd, unit: 'ms' });
    console.log(`machine load average (1 min) during the run: ${loadavg()[0]!.toFixed(2)}`);
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
