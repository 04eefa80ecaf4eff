// The main screen in the real host, signed in: a listed boat given a UDP port through the editing
// form receives the simulator's datagrams on that port, its number cells update and its status tag turns "Duvu"; the
// raw UDP log shows the datagrams; a malformed flood on the same port leaves the app running and
// the good data flowing.
import type { ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { signIn, startLocalServices, type LocalServices } from './lib/services';
import { SIMULATOR, startSimulator, stopSimulator as stop } from './lib/simulator';
import { startApp, type App } from './lib/webkitApp';
import { freeUdpPort } from './lib/udp';

// The online-only boat of the profile, given a UDP port here.
const BOAT = 'Boat_meridian';

/** Page-side helpers: React-compatible typing, clicks by visible text, and reads of the screen. */
const HELPERS = `
  window.__e2e = {
    button(text, root) {
      return [...(root || document).querySelectorAll('button')].find((b) => b.textContent.trim() === text);
    },
    click(text, root) {
      const b = window.__e2e.button(text, root);
      if (!b) throw new Error('no button ' + text);
      b.click();
    },
    type(input, value) {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      input.focus();
      setter.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    row(key) {
      return document.querySelector('.live-boat-row[data-boat-key="' + key + '"]');
    },
    tags(key) {
      const row = window.__e2e.row(key);
      return row ? [...row.querySelectorAll('.live-status-tag')].map((t) => t.textContent) : null;
    },
    numbers(key) {
      return [...document.querySelectorAll('.veyra-number-column[data-boat="' + key + '"] .veyra-number-value')].map((e) => e.textContent);
    },
  };
  return true;`;

describe('main screen in the desktop host', () => {
  let app: App;
  let port: number;
  let good: ChildProcess | undefined;
  let flood: ChildProcess | undefined;
  let services: LocalServices | undefined;

  beforeAll(async () => {
    expect(existsSync(SIMULATOR), `simulator binary ${SIMULATOR}`).toBe(true);
    services = await startLocalServices();
    app = await startApp({ name: 'main', env: services.appEnv });
    port = await freeUdpPort();
    await signIn(app);
    await app.execute(HELPERS);
  });

  afterAll(async () => {
    await stop(flood);
    await stop(good);
    await app?.close();
    await services?.stop();
  });

  it('starts with the pre-configured simulator boats, their ports and their names from the boat list', async () => {
    await app.waitFor(() => app.execute<boolean>(`return ['Boat_vesper', 'Boat_halcyon', '${BOAT}'].every((key) => !!window.__e2e.row(key))`), {
      message: 'pre-configured boats missing',
    });
    await app.waitFor(async () => app.output().includes('Listening on 0.0.0.0:10102'), { message: 'pre-configured ports not listened on' });
    await app.waitFor(async () => (await app.execute<string>('return document.title')) === 'Vesper, Halcyon, Meridian - Veyra Duvu', {
      message: 'the window title does not name the listed boats',
    });
    // At the window's first width (1000 px) the top bar stays one row and scrolls sideways: every
    // boat's name is its own at its centre, not covered by the controls beside it.
    const bar = await app.execute<{ width: number; height: number; covered: string[] }>(`
      const bar = document.querySelector('.veyra-dashboard-topbar');
      const covered = [...document.querySelectorAll('.live-boat-row > b')].filter((name) => {
        name.scrollIntoView({ inline: 'center', block: 'nearest' });
        const box = name.getBoundingClientRect();
        return !name.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
      }).map((name) => name.textContent);
      return { width: window.innerWidth, height: bar.getBoundingClientRect().height, covered };`);
    expect(bar.width).toBeLessThanOrEqual(1000);
    expect(bar.height).toBeLessThan(100);
    expect(bar.covered).toEqual([]);
  });

  it('gives a boat a UDP port through the editing form and shows its simulated data live', async () => {
    await app.execute(`
      window.__e2e.click('Configure Boats');
      return true;`);
    await app.waitFor(() => app.execute<boolean>(`return !!window.__e2e.row('${BOAT}').querySelector('.ports-input input')`), { message: 'editing form did not open' });
    // With a host, boats come from the boat list: no offline boat can be added.
    expect(await app.execute<boolean>(`return !!window.__e2e.button('Add Offline Boat')`)).toBe(false);
    await app.execute(`
      const row = window.__e2e.row('${BOAT}');
      const box = (text) => [...row.querySelectorAll('label')].find((l) => l.textContent.includes(text)).querySelector('input');
      box('Online Data').click();
      box('Local UDP Data').click();
      return true;`);
    await app.execute(`
      const field = window.__e2e.row('${BOAT}').querySelector('.ports-input input');
      window.__e2e.type(field, arguments[0]);
      field.blur();
      return true;`, String(port));
    await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${port}`), { message: 'the new port is not listened on' });
    await app.screenshot('main-editing');
    await app.execute(`window.__e2e.click('Configure Boats'); return true;`);
    await app.waitFor(() => app.execute<boolean>(`return !window.__e2e.row('${BOAT}').querySelector('.ports-input input')`), { message: 'editing form did not close' });
    expect(await app.execute<string[]>(`return window.__e2e.tags('${BOAT}')`)).toEqual(['Waiting']);

    good = startSimulator(['--rate', '5', '--boat', `name=Meridian,format=expedition,udp=${port}`]);
    await app.waitFor(async () => (await app.execute<string[]>(`return window.__e2e.tags('${BOAT}')`))?.[0] === 'Duvu', {
      timeoutMs: 20_000,
      message: 'status tag did not turn Duvu',
    });
    const first = await app.waitFor(async () => {
      const values = await app.execute<string[]>(`return window.__e2e.numbers('${BOAT}')`);
      return values.length > 0 && values.some((v) => v !== 'n/a') ? values : undefined;
    }, { message: 'number cells show no values' });
    const changed = await app.waitFor(async () => {
      const values = await app.execute<string[]>(`return window.__e2e.numbers('${BOAT}')`);
      return values.join('|') !== first.join('|') ? values : undefined;
    }, { message: 'number cells do not update' });
    expect(changed.length).toBe(first.length);
    await app.screenshot('main-live');
    await app.screenshotDisplay('main-live');
  });

  it('shows the datagrams in the raw UDP log and closes it', async () => {
    await app.execute(`window.__e2e.click('Configure Boats'); return true;`);
    await app.waitFor(() => app.execute<boolean>(`return [...document.querySelectorAll('label')].some((l) => l.textContent.includes('View Raw UDP Data'))`));
    await app.execute(`
      [...document.querySelectorAll('label')].find((l) => l.textContent.includes('View Raw UDP Data')).querySelector('input').click();
      return true;`);
    const tab = await app.waitFor(
      () => app.execute<string | undefined>(`
        const t = [...document.querySelectorAll('.udp-debug-view [role="tab"]')].find((e) => e.textContent.endsWith(' -> ' + arguments[0]));
        return t ? t.textContent : undefined;`, port),
      { message: 'no log tab for the simulator' },
    );
    expect(tab).toMatch(/^127\.0\.0\.1:\d+ -> \d+$/);
    await app.execute(`
      [...document.querySelectorAll('.udp-debug-view [role="tab"]')].find((e) => e.textContent === arguments[0]).click();
      return true;`, tab);
    const block = await app.waitFor(() => app.execute<string | undefined>(`
      const b = document.querySelector('.udp-debug-message');
      return b ? b.textContent : undefined;`));
    expect(block).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Expedition #0,1,/);
    expect(block).toContain('BoatSpeed=');
    await app.screenshot('main-udp-log');
    await app.execute(`window.__e2e.click('Close'); return true;`);
    await app.waitFor(() => app.execute<boolean>('return !document.querySelector(".udp-debug-view") && !!document.querySelector(".veyra-dashboard")'), {
      message: 'log did not close',
    });
  });

  it('keeps running with good data flowing under a malformed flood on the same port', async () => {
    flood = startSimulator(['--rate', '400', '--duration', '6', '--seed', '7', '--boat', `name=Junk,format=garbage,udp=${port}`]);
    const before = await app.execute<string[]>(`return window.__e2e.numbers('${BOAT}')`);
    await new Promise((done) => flood!.once('exit', done));
    // The page still answers, the boat is still live and its numbers keep changing.
    expect(await app.execute<number>('return 1 + 1')).toBe(2);
    await app.waitFor(async () => (await app.execute<string[]>(`return window.__e2e.tags('${BOAT}')`))?.[0] === 'Duvu', { message: 'boat not live after flood' });
    const after = await app.waitFor(async () => {
      const values = await app.execute<string[]>(`return window.__e2e.numbers('${BOAT}')`);
      return values.join('|') !== before.join('|') && values.some((v) => v !== 'n/a') ? values : undefined;
    }, { message: 'numbers stopped after the flood' });
    expect(after.length).toBeGreaterThan(0);
    expect(await app.execute<boolean>('return !!document.querySelector(".veyra-dashboard")')).toBe(true);
    await app.screenshot('main-after-flood');
  });
});
