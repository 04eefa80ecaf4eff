import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { profile as settings, startLocalServices, type LocalServices } from './lib/services';
import { startApp, type App } from './lib/webkitApp';

interface Snapshot {
  readonly status: string;
  readonly claims?: { readonly sub: string; readonly email?: string; readonly name?: string };
  readonly accessTokenExpiresAt?: number;
  readonly error?: string;
}

const snapshotOf = (app: App) =>
  app.executeAsync<Snapshot>(`
    const done = arguments[arguments.length - 1];
    window.__veyraDesktopAPI.auth.getSnapshot().then(done, (e) => done({ status: 'rejected', error: String(e) }));`);

/** Records every "auth:onChange" the page receives (through desktopAPI.auth.onChange). */
const recordChanges = (app: App) =>
  app.execute(`
    window.__authChanges = [];
    window.__veyraDesktopAPI.auth.onChange((s) => window.__authChanges.push(s));`);

const changes = (app: App) => app.execute<Snapshot[]>('return window.__authChanges || []');

describe('sign-in commands of the host', () => {
  // Signed in, the page's main screen talks to the API and the live-data service: all run.
  let services: LocalServices;
  let app: App | undefined;

  beforeAll(async () => {
    services = await startLocalServices();
    app = await startApp({ name: 'auth', env: services.appEnv });
  });

  afterAll(async () => {
    await app?.close();
    await services?.stop();
  });

  it('signs in, hands out the header and signs out through desktopAPI.auth, with every change as auth:onChange', async () => {
    const page = app as App;
    await page.waitFor(() => page.execute<boolean>('return !!window.__veyraDesktopAPI?.auth'));
    await recordChanges(page);
    expect((await snapshotOf(page)).status).toBe('signedOut');
    expect(await page.executeAsync<string | null>(`
      const done = arguments[arguments.length - 1];
      window.__veyraDesktopAPI.auth.getAuthorizationHeader().then((h) => done(h ?? null), (e) => done(String(e)));`)).toBeNull();

    const signedIn = await page.executeAsync<Snapshot>(`
      const done = arguments[arguments.length - 1];
      window.__veyraDesktopAPI.auth.signIn().then(done, (e) => done({ status: 'rejected', error: String(e) }));`);
    expect(signedIn.status).toBe('signedIn');
    expect(signedIn.claims?.email).toBe(settings.localServices.demoAccountEmail);
    expect(signedIn.accessTokenExpiresAt).toBeGreaterThan(Date.now());
    await page.waitFor(async () => (await changes(page)).some((s) => s.status === 'signedIn'), { message: 'no signedIn event' });

    const header = await page.executeAsync<string | null>(`
      const done = arguments[arguments.length - 1];
      window.__veyraDesktopAPI.auth.getAuthorizationHeader().then((h) => done(h ?? null), (e) => done(String(e)));`);
    expect(header).toMatch(/^Bearer [\w-]+\.[\w-]+\.[\w-]+$/);
    // The page never logs it, and neither does the host.
    expect(page.output()).not.toContain((header as string).slice(7));

    await page.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__veyraDesktopAPI.auth.signOut().then(() => done(null), (e) => done(String(e)));`);
    await page.waitFor(async () => (await changes(page)).at(-1)?.status === 'signedOut', { message: 'no signedOut event' });
    expect((await snapshotOf(page)).status).toBe('signedOut');
  });

  it('restores a stored session at the next launch without any page action', async () => {
    const first = app as App;
    const signedIn = await first.executeAsync<Snapshot>(`
      const done = arguments[arguments.length - 1];
      window.__veyraDesktopAPI.auth.signIn().then(done, (e) => done({ status: 'rejected', error: String(e) }));`);
    expect(signedIn.status).toBe('signedIn');
    await first.close();
    app = await startApp({ name: 'auth-restart', env: services.appEnv });
    const again = app;
    const restored = await again.waitFor(async () => {
      const snapshot = await snapshotOf(again);
      return snapshot.status === 'signedIn' ? snapshot : undefined;
    }, { message: 'the stored session was not restored' });
    expect(restored.claims?.email).toBe(settings.localServices.demoAccountEmail);
  });

  it('signs out locally from the menu when the provider is unreachable', async () => {
    const page = app as App;
    await recordChanges(page);
    expect((await snapshotOf(page)).status).toBe('signedIn');
    await services.identity.stop();

    // Account → Sign Out with the keyboard: F10 opens the first menu; Account sits left of Help,
    // the last one; Down selects its only item.
    const keys = (...args: string[]) =>
      spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: page.display }, encoding: 'utf8', timeout: 10_000 });
    const window = keys('search', '--name', 'Veyra Duvu').stdout.trim().split('\n')[0] ?? '';
    expect(window).not.toBe('');
    keys('windowfocus', '--sync', window);
    keys('key', '--delay', '150', 'F10', 'Left', 'Left');
    await page.screenshotDisplay('auth-menu-open');
    keys('key', '--delay', '150', 'Down', 'Return');

    await page.waitFor(async () => (await changes(page)).at(-1)?.status === 'signedOut', { message: 'menu sign-out did not reach the page' });
    await page.waitFor(async () => page.output().includes('veyra-live: sign-out could not revoke the session: Network error: '), {
      message: 'the failed revocation was not logged',
    });
    expect((await snapshotOf(page)).status).toBe('signedOut');
  });

  it('quits at once while a sign-in still waits for the browser', async () => {
    const page = app as App;
    const hostPid = () =>
      spawnSync('pgrep', ['-f', '-P', String(page.driverPid), 'veyra-duvu'], { encoding: 'utf8' }).stdout.trim();
    const pid = hostPid();
    expect(pid).not.toBe('');
    // The provider is gone, so this sign-in waits for a redirect that never comes.
    await page.execute('window.__pendingSignIn = window.__veyraDesktopAPI.auth.signIn().catch(String)');
    await page.waitFor(async () => page.output().includes('headless-browser: '), { message: 'the browser was not opened' });

    const keys = (...args: string[]) =>
      spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: page.display }, encoding: 'utf8', timeout: 10_000 });
    const window = keys('search', '--name', 'Veyra Duvu').stdout.trim().split('\n')[0] ?? '';
    keys('windowfocus', '--sync', window);
    keys('key', 'ctrl+q');
    await page.waitFor(async () => hostPid() === '', { timeoutMs: 15_000, message: 'the host did not exit' });
  });
});
