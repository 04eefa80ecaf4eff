import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchChromium, serveDirectory, type Browser } from './support';

const HARNESS = resolve(import.meta.dirname, '../../build/harness-dist');
const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts');

let server: Awaited<ReturnType<typeof serveDirectory>>;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  server = await serveDirectory(HARNESS);
});
afterAll(async () => {
  await server?.close();
});
beforeEach(async () => {
  browser = await launchChromium({ width: 1200, height: 900 });
  page = browser.page;
  pageErrors.length = 0;
  page.on('pageerror', (error) => pageErrors.push(String(error)));
});
afterEach(async () => {
  await browser?.close();
});

async function open(query = '', waitForChart = true): Promise<void> {
  await page.goto(`${server.url}${query}`);
  await page.waitForFunction(() => window.__harness?.ready === true);
  if (waitForChart) await page.waitForSelector('.veyra-line-graph g.lines path[d^="M"]');
}

interface CellBox {
  title: string;
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Cells in DOM order with their boxes relative to the grid. */
async function cellBoxes(): Promise<CellBox[]> {
  return page.$$eval('.veyra-grid > .react-grid-item', (items) => {
    const grid = (items[0]?.parentElement as HTMLElement).getBoundingClientRect();
    return items.map((item) => {
      const box = item.getBoundingClientRect();
      return {
        title: item.querySelector('.veyra-grid-cell-title-text')?.textContent ?? '',
        left: Math.round(box.left - grid.left),
        top: Math.round(box.top - grid.top),
        width: Math.round(box.width),
        height: Math.round(box.height),
      };
    });
  });
}

/** Expected box of a cell at (x, y) of size w × h in a grid of `width` px and `cols` columns. */
function expectedBox(width: number, cols: number, x: number, y: number, w: number, h: number) {
  const column = (width - 10 * (cols + 1)) / cols;
  return {
    left: Math.round(10 + x * (column + 10)),
    top: 10 + y * 110,
    width: Math.round(column * w + 10 * (w - 1)),
    height: 100 * h + 10 * (h - 1),
  };
}

/** Titles of cells that stick out of a grid `width` px wide or overlap another cell. */
function outsideOrOverlapping(boxes: readonly CellBox[], width: number): string[] {
  const overlaps = (a: CellBox, b: CellBox) =>
    a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
  return boxes
    .filter((box, i) => box.left < 0 || box.left + box.width > width + 1 || boxes.some((other, j) => j !== i && overlaps(box, other)))
    .map((box) => box.title);
}

async function storedLayout(): Promise<Array<{ i: string; metric?: string; layout: { x: number; y: number; w: number; h: number } }>> {
  return page.evaluate(() => JSON.parse(localStorage.getItem('LiveDataGrid_Grid') ?? '[[]]')[0]);
}

describe('dashboard in Chromium', () => {
  it('shows the eight default cells packed into 10 columns at 1200 px', async () => {
    await open('?boats=2');
    const boxes = await cellBoxes();
    // 1200 px wide: the grid is 10 px narrower.
    const at = (x: number, y: number, w: number, h: number) => expectedBox(1190, 10, x, y, w, h);
    const expected = [
      ['TWS', at(0, 0, 2, 2)],
      ['TWS', at(2, 0, 2, 2)],
      ['TWD', at(4, 0, 2, 2)],
      ['TWD', at(6, 0, 2, 2)],
      ['BoatSpeed', at(8, 0, 2, 2)],
      ['TWA', at(0, 2, 2, 2)],
      ['Map', at(2, 2, 4, 4)],
      ['Gain / Loss', at(6, 2, 4, 2)],
    ] as const;
    expect(boxes.map((b) => b.title)).toEqual(expected.map(([title]) => title));
    boxes.forEach((box, i) => {
      const want = expected[i]![1];
      expect(Math.abs(box.left - want.left)).toBeLessThanOrEqual(1);
      expect(Math.abs(box.top - want.top)).toBeLessThanOrEqual(1);
      expect(Math.abs(box.width - want.width)).toBeLessThanOrEqual(1);
      expect(box.height).toBe(want.height);
    });
    // Live values reach the number cells in the boats' colours.
    const values = await page.$$eval('.veyra-number-value', (els) => els.map((e) => [e.textContent, getComputedStyle(e).color]));
    expect(values[0]![0]).toMatch(/^\d+\.\d$/);
    expect(values.slice(0, 2).map((v) => v[1])).toEqual(['rgb(8, 48, 107)', 'rgb(255, 127, 0)']);
    expect(pageErrors).toEqual([]);
  });

  it('drags a cell by its title bar only, and keeps the new layout', async () => {
    await open('?boats=2');
    const before = await storedLayout();
    const first = page.locator('.veyra-grid > .react-grid-item').first();
    const box = (await first.boundingBox())!;

    // A press in the content does not drag.
    await page.mouse.move(box.x + box.width / 2, box.y + 120);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 300, box.y + 140, { steps: 10 });
    await page.mouse.up();
    expect((await storedLayout())[0]!.layout).toEqual(before[0]!.layout);

    // Dragging the title bar moves the cell two rows down, below the TWA cell.
    await page.mouse.move(box.x + 40, box.y + 12);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + 12 + 250, { steps: 15 });
    await page.mouse.move(box.x + 40, box.y + 12 + 240, { steps: 5 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    const after = await storedLayout();
    const moved = after.find((c) => c.i === before[0]!.i)!;
    expect(moved.layout.x).toBe(0);
    expect(moved.layout.y).toBeGreaterThanOrEqual(2);
    // Vertical compaction pulls the TWA cell up into the freed place.
    const twa = after.find((c) => c.metric === 'TWA')!;
    expect(twa.layout).toMatchObject({ x: 0, y: 0 });
    const boxes = await cellBoxes();
    expect(boxes.find((b) => b.title === 'TWA')!.top).toBe(10);

    await page.reload();
    await page.waitForFunction(() => window.__harness?.ready === true);
    expect((await storedLayout()).find((c) => c.i === before[0]!.i)!.layout).toEqual(moved.layout);
  });

  it('resizes a cell from its bottom-right corner', async () => {
    await open('?boats=1');
    const before = await storedLayout();
    const item = page.locator('.veyra-grid > .react-grid-item').nth(1);
    const box = (await item.boundingBox())!;
    await item.hover();
    const handle = item.locator('.react-resizable-handle-se');
    const grip = (await handle.boundingBox())!;
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(grip.x + grip.width / 2 + 80, grip.y + grip.height / 2 + 120, { steps: 10 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    const resized = (await storedLayout()).find((c) => c.i === before[1]!.i)!;
    expect(resized.layout).toMatchObject({ x: 2, y: 0, w: 3, h: 3 });
    expect(Math.round((await item.boundingBox())!.height)).toBeGreaterThan(Math.round(box.height));
  });

  it('starts and stops a test, then shades it with averages in charts and number cells', async () => {
    await open('?boats=3&rate=10');
    await page.getByRole('button', { name: 'Start Test', exact: true }).click();
    await page.getByRole('button', { name: /^Stop Test \(00:\d\d\)$/ }).waitFor();
    await page.waitForTimeout(4000);
    // While the manual test runs the chart shows only the time since its start.
    const axis = await page.$$eval('.veyra-line-graph', (svgs) => [...svgs[0]!.querySelectorAll('.time-axis .tick text')].map((t) => t.textContent));
    expect(axis[2]).toBe('now');
    expect(axis[0]).toMatch(/^-\d+s$/);
    const shown = -Number.parseInt(axis[0]!, 10);
    expect(shown).toBeGreaterThanOrEqual(3);
    expect(shown).toBeLessThan(60);
    expect(await page.locator('.veyra-number-test').count()).toBe(0);
    await page.getByRole('button', { name: /^Stop Test \(00:\d\d\)$/ }).click();
    await page.getByRole('button', { name: 'Start Test', exact: true }).waitFor();
    // Wait for the next redraw with samples past the test's end.
    await page.waitForFunction(() => document.querySelectorAll('.veyra-line-graph g.test text.avg').length === 6, undefined, { timeout: 20_000 });

    const charts = await page.$$eval('.veyra-line-graph', (svgs) =>
      svgs.map((svg) => ({
        shades: svg.querySelectorAll('g.test rect.shade').length,
        averages: [...svg.querySelectorAll('g.test text.avg')].map((t) => [t.textContent, t.getAttribute('y'), t.getAttribute('fill')]),
      })),
    );
    expect(charts).toHaveLength(2);
    for (const chart of charts) {
      expect(chart.shades).toBe(1);
      expect(chart.averages.map(([text]) => text)).toEqual(expect.arrayContaining([expect.stringMatching(/^Avg: \d+\.?\d*$/)]));
      expect(chart.averages.map(([, y]) => y)).toEqual(['10', '37', '64']);
      expect(chart.averages.map(([, , fill]) => fill)).toEqual(['#08306b', '#ff7f00', '#b15928']);
    }
    const testLines = await page.$$eval('.veyra-number-test', (els) => els.map((e) => [e.textContent, getComputedStyle(e).color]));
    expect(testLines).toHaveLength(4 * 3);
    for (const [text, color] of testLines) {
      expect(text).toMatch(/^-?\d+(\.\d)?$/);
      expect(color).toBe('rgb(157, 63, 157)');
    }
    await page.screenshot({ path: resolve(ARTIFACTS, 'dashboard-test.png') });
    expect(pageErrors).toEqual([]);
  });

  it('contains a failing cell in its own error screen and keeps the rest of the page working', async () => {
    await open('?boats=1&failing=1', false);
    // The map cell draws after the numbers (with the first data), so it fails a moment later.
    const failedCells = () =>
      page.$$eval('.veyra-grid-cell', (cells) =>
        cells.filter((c) => c.querySelector('.veyra-error-screen')).map((c) => c.querySelector('.veyra-grid-cell-title-text')?.textContent),
      );
    await expect.poll(failedCells, { timeout: 15_000 }).toEqual(['TWS', 'TWS', 'TWD', 'TWD', 'BoatSpeed', 'TWA', 'Map']);
    const text = await page.locator('.veyra-error-screen').first().innerText();
    expect(text).toContain('An Error Occurred');
    expect(text).toContain("We're sorry about that.");
    expect(text).toContain('Error: Corrupt sample in series');
    expect(text).not.toContain('Reload');
    await page.getByRole('button', { name: 'Empty' }).click();
    expect(await page.locator('.react-grid-item').count()).toBe(0);
  });

  it('fits cells inside the 6-column grid at 1000 px for display, keeping the 10-column default it stored', async () => {
    await browser.close();
    browser = await launchChromium({ width: 1000, height: 900 });
    page = browser.page;
    await open('?boats=1');
    await page.getByRole('button', { name: 'Default' }).click();
    // "Default" packs for the full 1000 px (10 columns); the grid itself has 990 px and 6 columns.
    const stored = await storedLayout();
    expect(Math.max(...stored.map((cell) => cell.layout.x + cell.layout.w))).toBe(10);
    await expect.poll(async () => outsideOrOverlapping(await cellBoxes(), 990), { timeout: 5000 }).toEqual([]);
    expect(await storedLayout()).toEqual(stored);
  });

  it('keeps every cell visible while narrowed across a column threshold, and shows the stored layout again when widened', async () => {
    await open('?boats=1');
    const stored = await storedLayout();
    const wide = await cellBoxes();
    expect(outsideOrOverlapping(wide, 1190)).toEqual([]);

    // 900 px: a grid of 890 px with 6 columns, where the 10-column page does not fit.
    await page.setViewportSize({ width: 900, height: 900 });
    await expect.poll(async () => outsideOrOverlapping(await cellBoxes(), 890), { timeout: 5000 }).toEqual([]);
    expect((await cellBoxes()).map((box) => box.title)).toEqual(wide.map((box) => box.title));
    expect(await storedLayout()).toEqual(stored);

    await page.setViewportSize({ width: 1200, height: 900 });
    await expect.poll(async () => cellBoxes(), { timeout: 5000 }).toEqual(wide);
    expect(await storedLayout()).toEqual(stored);
    expect(pageErrors).toEqual([]);
  });
});
