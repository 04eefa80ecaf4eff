/**
 * The local services of the whole-app tests, as real processes on the profile's ports (the app's
 * endpoints are build settings): the identity provider, the API and the live-data service, and a
 * private D-Bus session with an unlocked Secret Service for the host's credential store. With the
 * sign-in gate of the host, every test that needs the main screen signs in first:
 *
 *   const services = await startLocalServices();        // keyring, identity, API, live data
 *   const app = await startApp({ name: 'x', env: services.appEnv });
 *   await signIn(app);                                  // "Sign in" -> headless login -> main screen
 *   await services.live.restart();                      // stop, then start again on the same ports
 *   await services.api.stop(); await services.api.start();
 *   await services.stop();                              // in afterAll; safe to call twice
 *
 * startLocalServices({ api: false, live: false }) starts only the keyring and the identity provider
 * (each Service can still be started later). Lower-level pieces: startKeyring, startService.
 * Each service gets --exit-with-stdin, so a test run that dies cannot leave one behind.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, type App } from './webkitApp';

export interface Service {
  /** Everything the service printed so far (all its runs). */
  output(): string;
  /** Whether it runs now. */
  running(): boolean;
  /** Starts it again after stop(); resolves once it listens. Does nothing while it runs. */
  start(): Promise<void>;
  /** Ends it; safe to call twice. */
  stop(): Promise<void>;
  restart(): Promise<void>;
}

/** The local profile's settings the tests need. */
export const profile = JSON.parse(readFileSync(join(ROOT, 'config/local.json'), 'utf8')) as {
  localServices: { demoAccountEmail: string; liveDataIngestPort: number; apiPort: number; liveDataPort: number };
  onlineBoats: { key: string; name: string; road: string }[];
};

export function stopGroup(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null || !child.pid) return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(() => {
      try {
        process.kill(-(child.pid as number), 'SIGKILL');
      } catch {
        // already gone
      }
      done();
    }, 5000);
    child.once('exit', () => {
      clearTimeout(timer);
      done();
    });
    try {
      process.kill(-(child.pid as number), 'SIGTERM');
    } catch {
      clearTimeout(timer);
      done();
    }
  });
}

/** Waits for the first stdout line of `child` that `match` accepts. */
export function firstLine(child: ChildProcess, match: (line: string) => boolean, what: string): Promise<string> {
  return new Promise((done, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`${what} did not start:\n${text}`)), 30_000);
    child.stdout?.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      const line = text.split('\n').find(match);
      if (line !== undefined) {
        clearTimeout(timer);
        done(line);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${what} exited with ${String(code)}:\n${text}`));
    });
  });
}

const READY: Readonly<Record<ServiceName, string>> = {
  identity: 'identity: listening on ',
  api: 'api: listening on ',
  live: 'live: listening on ',
};

export type ServiceName = 'identity' | 'api' | 'live';

/** Starts services/<name>/main.ts and resolves once it listens. */
export async function startService(name: ServiceName, args: readonly string[] = []): Promise<Service> {
  let child: ChildProcess | undefined;
  let log = '';
  const running = () => child !== undefined && child.exitCode === null && child.signalCode === null;
  const start = async () => {
    if (running()) return;
    const started = spawn(join(ROOT, 'node_modules/.bin/tsx'), [`services/${name}/main.ts`, '--exit-with-stdin', ...args], {
      cwd: ROOT,
      stdio: ['pipe', 'pipe', 'pipe'],
      detached: true,
    });
    started.stdout?.on('data', (chunk: Buffer) => {
      log += chunk.toString();
    });
    started.stderr?.on('data', (chunk: Buffer) => {
      log += chunk.toString();
    });
    child = started;
    await firstLine(started, (l) => l.startsWith(READY[name]), `the ${name} service`);
  };
  const stop = async () => {
    if (child) await stopGroup(child);
  };
  await start();
  return {
    output: () => log,
    running,
    start,
    stop,
    async restart() {
      await stop();
      await start();
    },
  };
}

export interface Keyring {
  /** DBUS_SESSION_BUS_ADDRESS of the session. */
  readonly address: string;
  stop(): Promise<void>;
}

/** A private D-Bus session with an unlocked Secret Service: the host's credential store. */
export async function startKeyring(): Promise<Keyring> {
  const home = mkdtempSync(join(tmpdir(), 'veyra-e2e-keyring-'));
  const runtimeDir = join(home, 'run');
  mkdirSync(runtimeDir, { mode: 0o700 });
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtimeDir };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(
    'dbus-run-session',
    [
      '--',
      'bash',
      '-c',
      'echo -n e2e-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null ' +
        '&& gdbus wait --session --timeout 10 org.freedesktop.secrets ' +
        '&& echo "bus=$DBUS_SESSION_BUS_ADDRESS" && exec sleep infinity',
    ],
    { env, stdio: ['ignore', 'pipe', 'inherit'], detached: true },
  );
  const line = await firstLine(child, (l) => l.startsWith('bus='), 'the keyring session');
  return {
    address: line.slice(4),
    stop: async () => {
      await stopGroup(child);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** The environment that lets the host sign in without a person: keyring and headless login helper. */
export function signInEnv(keyringAddress: string): Record<string, string> {
  return {
    DBUS_SESSION_BUS_ADDRESS: keyringAddress,
    BROWSER: join(ROOT, 'services/identity/headless-browser.sh'),
    VEYRA_HEADLESS_MODE: 'login',
  };
}

export interface LocalServices {
  readonly keyring: Keyring;
  readonly identity: Service;
  readonly api: Service;
  readonly live: Service;
  /** The environment for startApp: the keyring and the headless login helper. */
  readonly appEnv: Readonly<Record<string, string>>;
  /** Ends every service and the keyring; safe to call twice. */
  stop(): Promise<void>;
}

/** A service that is not started yet: start() starts it. */
function notStarted(name: ServiceName): Service {
  let started: Service | undefined;
  const start = async () => {
    if (started) await started.start();
    else started = await startService(name);
  };
  return {
    output: () => started?.output() ?? '',
    running: () => started?.running() ?? false,
    start,
    stop: async () => started?.stop(),
    async restart() {
      await started?.stop();
      await start();
    },
  };
}

/**
 * The keyring and the identity provider, and unless switched off the API and the live-data
 * service: what a whole-app test needs to sign in and see the online boat list.
 */
export async function startLocalServices(options: { readonly api?: boolean; readonly live?: boolean } = {}): Promise<LocalServices> {
  const keyring = await startKeyring();
  const started: Service[] = [];
  const stop = async () => {
    for (const service of [...started].reverse()) await service.stop();
    await keyring.stop();
  };
  try {
    const identity = await startService('identity');
    started.push(identity);
    const api = options.api === false ? notStarted('api') : await startService('api');
    started.push(api);
    const live = options.live === false ? notStarted('live') : await startService('live');
    started.push(live);
    return { keyring, identity, api, live, appEnv: signInEnv(keyring.address), stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

const FIND_SIGN_IN_BUTTON = `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sign in')`;
/** A WebDriver script that returns whether the sign-in screen's "Sign in" button shows. */
export const SIGN_IN_BUTTON_SHOWN = `return !!${FIND_SIGN_IN_BUTTON}`;
/** A WebDriver script that returns whether the main screen shows. */
export const MAIN_SCREEN_SHOWN = 'return !!document.querySelector(".live-multi-source")';

/**
 * Signs in as a user would: waits for the sign-in screen, presses "Sign in" (the host opens
 * $BROWSER, the headless login helper of appEnv) and resolves once the main screen shows.
 */
export async function signIn(app: App): Promise<void> {
  await app.waitFor(() => app.execute<boolean>(SIGN_IN_BUTTON_SHOWN), { timeoutMs: 30_000, message: 'the sign-in screen did not show' });
  await app.execute(`${FIND_SIGN_IN_BUTTON}.click(); return true;`);
  await app.waitFor(() => app.execute<boolean>(MAIN_SCREEN_SHOWN), {
    timeoutMs: 60_000,
    message: 'the main screen did not show after signing in',
  });
}
