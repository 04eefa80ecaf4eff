/**
 * The local services of the whole-app tests, as real processes on the profile's ports (the app's
 * endpoints are build settings): the identity provider, the API and the live-data service, and a
 * private D-Bus session with an unlocked Secret Service for the host's credential store.
 *
 *   const keyring = await startKeyring();               // keyring.address -> DBUS_SESSION_BUS_ADDRESS
 *   const identity = await startService('identity');    // services/identity/main.ts
 *   const api = await startService('api');              // services/api/main.ts
 *   const live = await startService('live');            // services/live/main.ts
 *   await live.restart();                               // stop, then start again on the same ports
 *   await identity.stop();                              // each stop() is safe to call twice
 *
 * Each service gets --exit-with-stdin, so a test run that dies cannot leave one behind.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, type App } from './webkitApp';

export interface Service {
  /** Everything the service printed so far. */
  output(): string;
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
  const start = async () => {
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
  await start();
  const stop = async () => {
    if (child) await stopGroup(child);
  };
  return {
    output: () => log,
    stop,
    async restart() {
      await stop();
      await start();
    },
  };
}

/** A private D-Bus session with an unlocked Secret Service: the host's credential store. */
export async function startKeyring(): Promise<{ readonly address: string; stop(): Promise<void> }> {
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

/** Waits for the page's sign-in screen and presses its "Sign in" button; resolves once the main screen shows. */
export async function signInThroughPage(app: App): Promise<void> {
  await app.waitFor(() => app.execute<boolean>(SIGN_IN_BUTTON_SHOWN), { timeoutMs: 30_000, message: 'the sign-in screen did not show' });
  await app.execute(`${FIND_SIGN_IN_BUTTON}.click(); return true;`);
  await app.waitFor(() => app.execute<boolean>('return !!document.querySelector(".live-multi-source")'), {
    timeoutMs: 60_000,
    message: 'the main screen did not show after signing in',
  });
}

const FIND_SIGN_IN_BUTTON = `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sign in')`;
export const SIGN_IN_BUTTON_SHOWN = `return !!${FIND_SIGN_IN_BUTTON}`;
