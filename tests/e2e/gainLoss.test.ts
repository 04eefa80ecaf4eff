// The gain/loss cell in the real host: the simulator's boats of the default profile arrive on
// the pre-configured ports (the online-only one through the live-data service), the cell shows
// how far apart they are, and after a test of half a minute it shows the main boat's gains on the
// second boat.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDefaultProfileRun, type DefaultProfileRun } from './lib/defaultProfile';
import type { App } from './lib/webkitApp';

const GAIN = /^(?:[+-]\d[\d,]* m|n\/a)$/;

/** Reads of the gain/loss cell and clicks on the top bar's buttons, in the page. */
const HELPERS = `
  window.__gainLoss = {
    cell() {
      return document.querySelector('[data-cell-type="gainloss"]');
    },
    distances() {
      const p = window.__gainLoss.cell()?.querySelector('.veyra-gainloss-distances');
      return p ? p.textContent : null;
    },
    click(pattern) {
      const button = [...document.querySelectorAll('button')].find((b) => new RegExp(pattern).test(b.textContent.trim()));
      if (!button) throw new Error('no button ' + pattern);
      button.click();
    },
    tests() {
      return [...window.__gainLoss.cell().querySelectorAll('.veyra-gainloss-test')].map((t) => ({
        title: t.querySelector('p').textContent,
        error: t.querySelector('.veyra-gainloss-error')?.textContent ?? null,
        heading: t.querySelector('.veyra-gainloss-heading')?.textContent ?? null,
        headers: [...t.querySelectorAll('thead th')].map((th) => th.textContent),
        rows: [...t.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((c) => c.textContent)),
      }));
    },
  };
  return true;`;

interface TestView {
  title: string;
  error: string | null;
  heading: string | null;
  headers: string[];
  rows: string[][];
}

describe('gain/loss cell in the desktop host', () => {
  let app: App;
  let run: DefaultProfileRun | undefined;

  beforeAll(async () => {
    run = await startDefaultProfileRun('gainloss', { selector: '[data-cell-type="gainloss"]', helpers: HELPERS });
    app = run.app;
  });

  afterAll(() => run?.stop());

  it('shows the distance between the simulated boats and the gains after a test', async () => {
    const distance = await app.waitFor(
      async () => {
        const text = await app.execute<string | null>('return window.__gainLoss.distances()');
        // Halcyon's distance first, then the online-only Meridian's.
        return text && /^Distance to Vesper: \d[\d,]* m, (?:\d[\d,]* m|n\/a)$/.test(text) ? text : undefined;
      },
      { timeoutMs: 30_000, message: 'no distance between the boats' },
    );
    // The simulator starts them abeam, 40 m apart; one sails a little slower.
    expect(Number(/: (\d+) m/.exec(distance)![1])).toBeLessThan(150);

    await app.execute(`window.__gainLoss.click('^Start( Test)?$'); return true;`);
    await app.waitFor(() => app.execute<boolean>(`return [...document.querySelectorAll('button')].some((b) => /^Stop/.test(b.textContent.trim()))`), {
      message: 'test did not start',
    });
    await new Promise((done) => setTimeout(done, 40_000));
    await app.execute(`window.__gainLoss.click('^Stop'); return true;`);

    const test = await app.waitFor(
      async () => {
        const tests = await app.execute<TestView[]>('return window.__gainLoss.tests()');
        return tests.length === 1 && tests[0]!.rows.length === 2 ? tests[0] : undefined;
      },
      { timeoutMs: 20_000, message: 'no gain table after the test' },
    );
    await app.execute(`window.__gainLoss.cell().scrollIntoView({ block: 'center' }); return true;`);
    await app.screenshot('gainloss-app');
    expect(test.error).toBeNull();
    expect(test.title).toMatch(/^Test @ \d{1,2}:\d\d( [AP]M)? \(00:4\d\)$/);
    expect(test.heading).toBe('Vesper gains relative to Halcyon  in Meters');
    expect(test.headers).toEqual(['', 'Forward', 'Up', 'VMG']);
    expect(test.rows.map((row) => row[0])).toEqual(['Gain (total)', 'Gain (per Minute)']);
    for (const row of test.rows) for (const value of row.slice(1)) expect(value).toMatch(GAIN);
    const totals = test.rows[0]!.slice(1);
    expect(totals[2]).not.toBe('n/a');
    // The boats do not sail alike: some gain shows in whole metres.
    expect(totals.some((value) => value !== 'n/a' && value !== '+0 m')).toBe(true);
  });
});
