// The gain/loss cell of the default page in Chromium: the distance line with two boats, and the
// gain table of a test once it has run and stopped.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, serveDirectory, type Browser } from './support';

const HARNESS = resolve(import.meta.dirname, '../../build/harness-dist');
const ARTIFACTS = resolve(import.meta.dirname, '../../artifacts');

let server: Awaited<ReturnType<typeof serveDirectory>>;
let browser: Browser;

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  server = await serveDirectory(HARNESS);
  browser = await launchChromium({ width: 1200, height: 900 });
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const GAIN = /^(?:[+-]\d[\d,]* m|n\/a)$/;

describe('gain/loss cell in Chromium', () => {
  it('shows the distance between the boats and the gain table after a test', async () => {
    const { page } = browser;
    const pageErrors: string[] = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await page.goto(`${server.url}?boats=2&rate=10`);
    await page.waitForFunction(() => window.__harness?.ready === true);
    const cell = page.locator('[data-cell-type="gainloss"]');
    await cell.getByText('Start test to compare gains').waitFor();
    await expect.poll(() => cell.locator('.veyra-gainloss-distances').textContent()).toMatch(/^Distance to Vesper: \d[\d,]* m$/);

    await page.getByRole('button', { name: 'Start Test', exact: true }).click();
    await page.waitForTimeout(6000);
    // A running test already shows its gains up to the latest common position.
    await cell.locator('table.veyra-gainloss-table').waitFor();
    await page.getByRole('button', { name: /^Stop Test \(00:\d\d\)$/ }).click();
    await page.getByRole('button', { name: 'Start Test', exact: true }).waitFor();

    const tests = cell.locator('.veyra-gainloss-test');
    await expect.poll(() => tests.count()).toBe(1);
    expect(await tests.locator('p').first().textContent()).toMatch(/^Test @ \d{1,2}:\d\d( [AP]M)? \(00:0[5-8]\)$/);
    expect(await cell.locator('.veyra-gainloss-heading').textContent()).toBe('Vesper gains relative to Halcyon  in Meters');
    const headers = await cell.locator('thead th').allTextContents();
    expect(headers[0]).toBe('');
    expect(headers.slice(1)).toEqual(['Forward', expect.stringMatching(/^(Up|Down)$/), 'VMG']);
    const rows = await cell.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent ?? '')));
    expect(rows.map((r) => r[0])).toEqual(['Gain (total)', 'Gain (per Minute)']);
    for (const row of rows) for (const value of row.slice(1)) expect(value).toMatch(GAIN);
    // The VMG gain is always known, and two boats sailing their own courses never match to the metre.
    const vmg = rows[0]![3]!;
    expect(vmg).not.toBe('n/a');
    const style = await cell.locator('tbody tr').first().locator('td').first().evaluate((td) => getComputedStyle(td).borderTopColor);
    expect(style).toBe('rgb(136, 136, 136)');

    await cell.screenshot({ path: resolve(ARTIFACTS, 'gainloss-harness.png') });
    expect(pageErrors).toEqual([]);
  });
});
