import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MAP_FRAME_EVENT, MAP_IDLE_EVENT } from '../../ui/map/mapEvents';
import { launchChromium, serveDirectory, type Browser } from './support';

const HARNESS = resolve(import.meta.dirname, '../../build/harness-dist');
const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts');

let server: Awaited<ReturnType<typeof serveDirectory>>;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];
const refused: string[] = [];

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  server = await serveDirectory(HARNESS);
});
afterAll(async () => {
  await server?.close();
});
beforeEach(async () => {
  browser = await launchChromium({ width: 1000, height: 760 });
  page = browser.page;
  pageErrors.length = 0;
  refused.length = 0;
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  page.on('requestfailed', (request) => {
    if (request.failure()?.errorText.includes('BLOCKED')) refused.push(request.url());
  });
  // A page of one large map cell, chosen before the page reads its layout.
  await browser.context.addInitScript(() => {
    if (sessionStorage.getItem('map-test-layout')) return;
    sessionStorage.setItem('map-test-layout', '1');
    localStorage.setItem('LiveDataGrid_Grid', JSON.stringify([[{ i: 'map-cell', type: 'map', layout: { x: 0, y: 0, w: 6, h: 6 } }]]));
  });
});
afterEach(async () => {
  await browser?.close();
});

const mapCell = () => page.locator('[data-cell-type="map"]');

async function openMap(query = '?boats=2&history=30'): Promise<void> {
  await page.goto(`${server.url}${query}`);
  await page.waitForSelector('.veyra-map[data-loaded]', { state: 'attached', timeout: 120_000 });
}

async function shot(name: string): Promise<void> {
  // Two painted frames, so the canvas shows the latest camera.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await mapCell().screenshot({ path: resolve(ARTIFACTS, `map-${name}.png`) });
}

describe('map cell in Chromium', () => {
  it('draws the offline base map with every non-loopback request blocked, and the boats as outlines', async () => {
    await openMap();
    // Land decoded from the page's own tile pack; nothing asked of the internet.
    await page.waitForSelector('.veyra-map[data-basemap-features]', { state: 'attached', timeout: 60_000 });
    const features = Number(await page.getAttribute('.veyra-map', 'data-basemap-features'));
    expect(features).toBeGreaterThan(0);
    // Two boats side by side at sea: zoomed in far enough for outlines.
    await page.waitForSelector('.veyra-map-drawing[data-boats="outlines"]', { state: 'attached' });
    expect(await page.locator('.veyra-boat-indicator').count()).toBe(0);
    await page.waitForTimeout(3000);
    await shot('outlines-offline');
    expect(refused).toEqual([]);
    expect(await page.locator('.veyra-map-problem').count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });

  it('turns the boats into indicators along their headings when zoomed out, and keeps the user zoom', async () => {
    await openMap();
    await page.waitForSelector('.veyra-map-drawing[data-boats="outlines"]', { state: 'attached' });
    for (let i = 0; i < 12 && (await page.locator('.veyra-boat-indicator').count()) === 0; i++) {
      await page.click('.maplibregl-ctrl-zoom-out');
      await page.waitForTimeout(800);
    }
    await page.waitForSelector('.veyra-map-drawing[data-boats="indicators"]', { state: 'attached' });
    // The zoom the user chose survives the next data updates.
    await page.waitForTimeout(2500);
    const indicators = page.locator('.veyra-boat-indicator');
    expect(await indicators.count()).toBe(2);
    const rotations = await indicators.evaluateAll((elements) => elements.map((e) => e.querySelector('svg')?.style.transform ?? ''));
    for (const rotation of rotations) expect(rotation).toMatch(/^rotate\(-?\d+(\.\d+)?deg\)$/);
    await shot('indicators');
    expect(pageErrors).toEqual([]);
  });

  it('draws a data update with the camera move in one frame, not a frame per arriving piece', async () => {
    // Three boats whose data comes only when the test hands it over, on a clock the test moves.
    await openMap('?boats=3&rate=25&history=120&live=0');
    await page.waitForSelector('.veyra-map-drawing', { state: 'attached', timeout: 60_000 });
    const framesPerUpdate = await page.evaluate(
      async ({ frameEvent, idleEvent }) => {
        const container = document.querySelector('.veyra-map-canvas')!;
        const harness = window.__harness!;
        let clock = Date.now();
        Date.now = () => clock;
        let frames = 0;
        container.addEventListener(frameEvent, () => frames++);
        const counts: number[] = [];
        for (let i = 0; i < 7; i++) {
          await new Promise((done) => setTimeout(done, 300));
          const idle = new Promise((done) => container.addEventListener(idleEvent, done, { once: true }));
          frames = 0;
          clock += 500;
          harness.advance(clock);
          await idle;
          // The first update also waits for what the page was still loading.
          if (i > 0) counts.push(frames);
        }
        return counts;
      },
      { frameEvent: MAP_FRAME_EVENT, idleEvent: MAP_IDLE_EVENT },
    );
    // The tracks, outlines, names and camera change together and are drawn together; the renderer
    // draws once more after placing the moved names (and more when the camera reaches tiles it has
    // yet to load, or a source keeps it waiting too long). Drawn as they arrive, each takes five.
    expect([...framesPerUpdate].sort((a, b) => a - b)[framesPerUpdate.length >> 1]).toBeLessThanOrEqual(2);
    expect(pageErrors).toEqual([]);
  });

  it.each([
    ['Speed', 'perf', { right: 'BSP', width: false }],
    ['Modes', 'wind', { right: 'BSP', width: true }],
    ['Tactical', 'tact', { right: 'Stbd', width: true }],
  ] as const)('shows the legend of %s and remembers the mode', async (title, mode, expected) => {
    await openMap('?boats=2&history=120');
    await page.getByRole('button', { name: title, exact: true }).click();
    const legend = page.locator('.veyra-map-color-legend');
    await legend.first().waitFor();
    const texts = await legend.first().locator('text').allTextContents();
    expect(texts.at(-1)).toBe(expected.right);
    // Numeric ticks above the bar.
    expect(texts.some((text) => /^-?\d/.test(text))).toBe(true);
    expect(await page.locator('.veyra-map-width-legend').count() > 0).toBe(expected.width);
    if (mode === 'tact') expect(texts.some((text) => /^\d+°$/.test(text))).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('Map_last_map_mode'))).toBe(JSON.stringify(mode));
    await page.waitForTimeout(2000);
    await shot(`legend-${mode}`);
    // The legend opens its menu of colourings.
    await legend.first().click();
    await expect.poll(() => page.locator('.bp6-menu').count()).toBeGreaterThan(0);
    const menu = await page.locator('.bp6-menu').first().textContent();
    expect(menu).toContain(mode === 'tact' ? 'Color by Lifts, Headers' : 'Color by BSP');
    expect(pageErrors).toEqual([]);
  });
});
