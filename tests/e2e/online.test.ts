// The online half of the real app against the local services: the app starts on its sign-in
// screen, "Sign in" completes through the headless login, the boat list names the boats and their
// online numbers come in, the online-only boat is added through the chooser, a UDP boat moves to
// the online road while its UDP falls silent and back when it returns, a restart restores the
// session from the keyring without a browser (showing the list last loaded while the API is down,
// and loading it again once it is back), and Account → Sign Out brings back the sign-in screen.
import { spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MAIN_SCREEN_SHOWN, profile, signIn, SIGN_IN_BUTTON_SHOWN, startLocalServices, type LocalServices } from './lib/services';
import { SIMULATOR, startSimulator, stopSimulator } from './lib/simulator';
import { startApp, type App } from './lib/webkitApp';

/** Page-side reads of the source bar and the number cells, and clicks by visible text. */
const HELPERS = `
  window.__online = {
    button(text, root) {
      return [...(root || document).querySelectorAll('button')].find((b) => b.textContent.trim() === text);
    },
    click(text, root) {
      const b = window.__online.button(text, root);
      if (!b) throw new Error('no button ' + text);
      b.click();
    },
    row(key) {
      return document.querySelector('.live-boat-row[data-boat-key="' + key + '"]');
    },
    names() {
      return [...document.querySelectorAll('.live-boat-row')].map((r) => r.querySelector('b').textContent);
    },
    tags(key) {
      const row = window.__online.row(key);
      return row ? [...row.querySelectorAll('.live-status-tag')].map((t) => t.textContent) : null;
    },
    numbers(key) {
      return [...document.querySelectorAll('.veyra-number-column[data-boat="' + key + '"] .veyra-number-value')].map((e) => e.textContent);
    },
  };
  return true;`;

const ingest = `127.0.0.1:${profile.localServices.liveDataIngestPort}`;
/** The online copies of the profile's three boats (the UDP boats' copies 2 s late), without UDP. */
const ONLINE_FEED = ['--online-ingest', ingest, '--boat', 'name=Vesper,key=Boat_vesper', '--boat', 'name=Halcyon,key=Boat_halcyon', '--boat', 'name=Meridian,key=Boat_meridian'];
/** Vesper's UDP datagrams on its pre-configured port. */
const VESPER_UDP = ['--boat', 'name=Vesper,format=expedition,udp=10101'];

describe('the online app in the desktop host', () => {
  let services: LocalServices;
  let app: App;
  let home: string;
  let online: ChildProcess | undefined;
  let udp: ChildProcess | undefined;

  const helpers = () => app.execute(HELPERS);
  const tags = (key: string) => app.execute<string[] | null>(`return window.__online.tags('${key}')`);
  const numbers = (key: string) => app.execute<string[]>(`return window.__online.numbers('${key}')`);
  /** Resolves once the boat's number cells show values and then change. */
  const numbersFlow = async (key: string, message: string) => {
    const first = await app.waitFor(async () => {
      const values = await numbers(key);
      return values.some((v) => v !== 'n/a') ? values : undefined;
    }, { timeoutMs: 30_000, message: `${message}: no numbers` });
    await app.waitFor(async () => (await numbers(key)).join('|') !== first.join('|'), { timeoutMs: 20_000, message: `${message}: numbers do not change` });
  };

  beforeAll(async () => {
    expect(existsSync(SIMULATOR), `simulator binary ${SIMULATOR}`).toBe(true);
    services = await startLocalServices();
    online = startSimulator(ONLINE_FEED);
    home = mkdtempSync(join(tmpdir(), 'veyra-e2e-online-'));
    app = await startApp({ name: 'online', home, env: services.appEnv });
  });

  afterAll(async () => {
    await stopSimulator(udp);
    await stopSimulator(online);
    await app?.close();
    await services?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it('starts on the sign-in screen and signs in through the headless login, keeping no token in the page', async () => {
    await app.waitFor(() => app.execute<boolean>(SIGN_IN_BUTTON_SHOWN), { message: 'the sign-in screen did not show' });
    expect(await app.execute<boolean>(MAIN_SCREEN_SHOWN)).toBe(false);
    await app.screenshot('online-sign-in');
    await signIn(app);
    expect(app.output()).toContain('headless-browser: ');
    const stored = await app.execute<string>('return JSON.stringify(Object.entries(localStorage))');
    expect(stored).not.toMatch(/eyJ[\w-]+\.[\w-]+\.[\w-]+/);
    await helpers();
  });

  it('names the boats from the boat list and shows their online numbers', async () => {
    await app.waitFor(async () => (await app.execute<string[]>('return window.__online.names()')).join() === 'Vesper,Halcyon,Meridian', {
      message: 'the boat list did not name the boats',
    });
    // Vesper and Halcyon on live2, Meridian on the older GraphQL road.
    for (const key of ['Boat_vesper', 'Boat_halcyon', 'Boat_meridian']) {
      await app.waitFor(async () => (await tags(key))?.[0] === 'Duvu', { timeoutMs: 30_000, message: `${key} has no online data` });
    }
    await numbersFlow('Boat_halcyon', 'Halcyon online');
  });

  it('adds the online-only boat through the chooser and shows its live numbers', async () => {
    await app.execute(`window.__online.click('Configure Boats'); return true;`);
    await app.execute(`window.__online.row('Boat_meridian').querySelector('[aria-label="Remove boat"]').click(); return true;`);
    await app.waitFor(() => app.execute<boolean>(`return !window.__online.row('Boat_meridian')`), { message: 'Meridian was not removed' });
    // The chooser lists only boats with recent data ("List only Duvu Boats"): the simulator feeds Meridian.
    await app.execute(`window.__online.click('Select Boat…'); return true;`);
    await app.waitFor(
      () => app.execute<boolean>(`
        const item = [...document.querySelectorAll('.boat-select .bp6-menu-item')].find((e) => e.textContent.startsWith('Meridian'));
        if (item) item.click();
        return !!item;`),
      { message: 'the chooser did not offer Meridian' },
    );
    await app.waitFor(() => app.execute<boolean>(`return !!window.__online.row('Boat_meridian')`), { message: 'Meridian was not added' });
    await app.execute(`window.__online.click('Configure Boats'); return true;`);
    await numbersFlow('Boat_meridian', 'Meridian');
    await app.screenshot('online-boats');
  });

  it('moves a UDP boat to the online road while its UDP falls silent and back when it returns', async () => {
    // Tags of Vesper: online first, then local UDP.
    udp = startSimulator(VESPER_UDP);
    await app.waitFor(async () => (await tags('Boat_vesper'))?.join() === 'Duvu,Preferred', { timeoutMs: 30_000, message: 'UDP is not preferred' });
    await stopSimulator(udp);
    await app.waitFor(async () => (await tags('Boat_vesper'))?.join() === 'Preferred,Delayed', { timeoutMs: 40_000, message: 'online did not take over' });
    await numbersFlow('Boat_vesper', 'Vesper on the online road');
    udp = startSimulator(VESPER_UDP);
    await app.waitFor(async () => (await tags('Boat_vesper'))?.join() === 'Duvu,Preferred', { timeoutMs: 30_000, message: 'UDP did not take over again' });
    await stopSimulator(udp);
  });

  it('restores the session from the keyring at the next start without a browser, with the list last loaded while the API is down', async () => {
    await app.close();
    await services.api.stop();
    // A browser that fails at once: the session must come from the keyring.
    app = await startApp({ name: 'online-restart', home, env: { ...services.appEnv, BROWSER: '/bin/false' } });
    await app.waitFor(() => app.execute<boolean>(MAIN_SCREEN_SHOWN), { timeoutMs: 30_000, message: 'the session was not restored' });
    expect(await app.execute<boolean>(SIGN_IN_BUTTON_SHOWN)).toBe(false);
    await helpers();
    const serviceError = () => app.execute<string | null>('return document.querySelector(".live-service-error")?.textContent ?? null');
    await app.waitFor(async () => (await serviceError()) === 'The Veyra service cannot be reached; showing the boat list last loaded.', {
      timeoutMs: 30_000,
      message: 'no notice that the service cannot be reached',
    });
    expect(await app.execute<string[]>('return window.__online.names()')).toEqual(['Vesper', 'Halcyon', 'Meridian']);
    // The cached list still has the live-data addresses: the online numbers keep coming.
    await app.waitFor(async () => (await tags('Boat_meridian'))?.[0] === 'Duvu', { timeoutMs: 30_000, message: 'no online data after the restart' });
    await app.screenshot('online-api-down');

    await services.api.start();
    await app.waitFor(async () => (await serviceError()) === null, { timeoutMs: 30_000, message: 'the list did not load again by itself' });
  });

  it('signs out through Account → Sign Out and shows the sign-in screen again', async () => {
    // F10 opens the first menu; Account sits left of Help, the last one; Down selects its only item.
    const keys = (...args: string[]) => spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8', timeout: 10_000 });
    const window = keys('search', '--name', 'Veyra Duvu').stdout.trim().split('\n')[0] ?? '';
    expect(window).not.toBe('');
    keys('windowfocus', '--sync', window);
    keys('key', '--delay', '150', 'F10', 'Left', 'Left', 'Down', 'Return');
    await app.waitFor(() => app.execute<boolean>(SIGN_IN_BUTTON_SHOWN), { message: 'the sign-in screen did not come back' });
    expect(await app.execute<boolean>(MAIN_SCREEN_SHOWN)).toBe(false);
    await app.screenshot('online-signed-out');
  });
});
