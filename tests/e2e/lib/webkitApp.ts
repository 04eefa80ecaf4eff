/**
 * Whole-app test driver: runs the real desktop host (its automation build) under WebKitWebDriver.
 *
 *   import { startApp } from './lib/webkitApp';
 *   const app = await startApp({ name: 'my-test' });  // display + driver + session on a fresh HOME
 *   const title = await app.execute<string>('return document.title');
 *   const value = await app.executeAsync<number>(`
 *     const done = arguments[arguments.length - 1];
 *     setTimeout(() => done(42), 10);`);
 *   await app.waitFor(() => app.execute<boolean>('return !!document.querySelector(".x")'));
 *   await app.screenshot('my-test');         // artifacts/my-test.png: the page, from WebDriver (after
 *                                            // fonts are loaded and two frames painted)
 *   await app.screenshotDisplay('my-test');  // artifacts/my-test-display.png: the whole X display
 *   app.output();                            // everything the host (and driver) printed so far
 *   app.driverPid;                           // the host and its web processes descend from it
 *   await app.close();                       // always call it (in afterAll); safe to call twice
 *
 * StartOptions:
 *   name     label for logs and artefacts (artifacts/<name>-host.log is written on close, WebSocket tokens left out)
 *   binary   host executable; default $VEYRA_AUTOMATION_BINARY or build/release/host/veyra-duvu-automation
 *   home     HOME of the host; default a fresh temporary directory (removed on close). XDG_DATA_HOME,
 *            XDG_CACHE_HOME and XDG_CONFIG_HOME point under it unless `env` sets them, so web data
 *            (localStorage) lives in <home>/.local/share/<bundle id>. Pass the same `home` to two
 *            runs to test persistence across restarts.
 *   env      extra environment for the driver and the host (e.g. BROWSER, DBUS_SESSION_BUS_ADDRESS)
 *   sessionTimeoutMs  time allowed for the host to start and the session to open (default 60 s)
 *
 * Without DISPLAY a private Xvfb is started (and retried once if it does not come up). Every
 * request has a timeout; `execute*` reject with the driver's error message.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const ROOT = resolve(import.meta.dirname, '../../..');
export const ARTIFACTS = join(ROOT, 'artifacts');

export interface StartOptions {
  readonly name?: string;
  readonly binary?: string;
  readonly home?: string;
  readonly env?: Readonly<Record<string, string>>;
  readonly sessionTimeoutMs?: number;
}

export interface WaitOptions {
  readonly timeoutMs?: number;
  readonly intervalMs?: number;
  readonly message?: string;
}

/** What a truthy result of a probe can be. */
export type Truthy<T> = Exclude<T, undefined | null | false | '' | 0>;

export interface App {
  /** HOME of the host (its web data lives below). */
  readonly home: string;
  /** DISPLAY the host runs on. */
  readonly display: string;
  /** Process id of WebKitWebDriver; the host and its web processes are its descendants. */
  readonly driverPid: number;
  execute<T>(script: string, ...args: unknown[]): Promise<T>;
  /** Runs `script` with a callback as its last argument; resolves with what it passes. */
  executeAsync<T>(script: string, ...args: unknown[]): Promise<T>;
  /** Polls `probe` until it returns a truthy value; resolves with that value. */
  waitFor<T>(probe: () => Promise<T>, options?: WaitOptions): Promise<Truthy<T>>;
  /** Saves a PNG of the page to artifacts/<name>.png and returns its path. */
  screenshot(name: string): Promise<string>;
  /** Saves a PNG of the whole display (window with its menu bar) to artifacts/<name>-display.png. */
  screenshotDisplay(name: string): Promise<string>;
  /** What the host and the driver have printed so far (stdout and stderr, interleaved). */
  output(): string;
  close(): Promise<void>;
}

const DEFAULT_BINARY = join(ROOT, 'build/release/host/veyra-duvu-automation');

function delay(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

function stopProcess(child: ChildProcess | undefined, timeoutMs = 5000): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      done();
    }, timeoutMs);
    child.once('exit', () => {
      clearTimeout(timer);
      done();
    });
    child.kill('SIGTERM');
  });
}

/**
 * The log with the access tokens of WebSocket addresses left out: the web view of the automation
 * build prints every failed WebSocket address, and the API's carry the token in their query.
 */
function redactCredentials(text: string): string {
  return text.replace(/([?&]token=)[^&\s'"]+/g, '$1<redacted>');
}

/** Process ids of every descendant of `pid`, read from /proc. */
export function descendants(pid: number): number[] {
  const children = new Map<number, number[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(entry)]);
    } catch {
      // ended meanwhile
    }
  }
  const result: number[] = [];
  const visit = (parent: number) => {
    for (const child of children.get(parent) ?? []) {
      result.push(child);
      visit(child);
    }
  };
  visit(pid);
  return result;
}

/** Whether a process with this id exists. */
export function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Ends the given processes (by id): SIGTERM, then SIGKILL for those still there after 3 s. */
async function endProcesses(pids: readonly number[]): Promise<void> {
  const signal = (pid: number, name: NodeJS.Signals) => {
    try {
      process.kill(pid, name);
    } catch {
      // already gone
    }
  };
  let remaining = pids.filter(alive);
  remaining.forEach((pid) => signal(pid, 'SIGTERM'));
  const until = Date.now() + 3000;
  while (remaining.length && Date.now() < until) {
    await delay(100);
    remaining = remaining.filter(alive);
  }
  remaining.forEach((pid) => signal(pid, 'SIGKILL'));
}

export interface Display {
  readonly display: string;
  stop(): Promise<void>;
}

/** Starts Xvfb on a free display number, reported by Xvfb itself when it is ready. */
async function startXvfb(timeoutMs = 10_000): Promise<Display> {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise<string>((done, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error('Xvfb did not report a display in time')), timeoutMs);
    xvfb.stdio[3]?.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        done(text.trim());
      }
    });
    xvfb.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`Xvfb exited with ${String(code)}`));
    });
  }).catch(async (error: unknown) => {
    await stopProcess(xvfb);
    throw error;
  });
  return { display: `:${number}`, stop: () => stopProcess(xvfb) };
}

/** The current DISPLAY when set (stop does nothing), otherwise a private Xvfb. */
export async function ensureDisplay(): Promise<Display> {
  const current = process.env.DISPLAY;
  if (current) return { display: current, stop: async () => undefined };
  try {
    return await startXvfb();
  } catch {
    return startXvfb(); // Xvfb occasionally is not ready the first time
  }
}

async function request<T>(base: string, method: string, path: string, body: unknown, timeoutMs: number): Promise<T> {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let parsed: { value?: unknown } | undefined;
  try {
    parsed = JSON.parse(text) as { value?: unknown };
  } catch {
    throw new Error(`WebDriver ${method} ${path}: HTTP ${response.status}: ${text.slice(0, 300)}`);
  }
  const value = parsed.value as { error?: string; message?: string } | undefined;
  if (!response.ok || (value && typeof value === 'object' && 'error' in value && value.error)) {
    throw new Error(`WebDriver ${method} ${path}: ${value?.error ?? response.status}: ${value?.message ?? text.slice(0, 300)}`);
  }
  return parsed.value as T;
}

/** Starts the display (if needed), WebKitWebDriver and a session on the host. */
export async function startApp(options: StartOptions = {}): Promise<App> {
  const name = options.name ?? 'app';
  const binary = options.binary ?? process.env.VEYRA_AUTOMATION_BINARY ?? DEFAULT_BINARY;
  const ownHome = options.home === undefined;
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'veyra-e2e-home-'));
  mkdirSync(ARTIFACTS, { recursive: true });

  let display: Display | undefined;
  let driver: ChildProcess | undefined;
  let session: string | undefined;
  let base = '';
  let log = '';
  let closed = false;

  const close = async (): Promise<void> => {
    if (closed) return;
    closed = true;
    // The host and its web processes were started by the driver on our behalf: note them now,
    // and end any that outlive the session (they would hold UDP ports and the data directory).
    const started = driver?.pid ? descendants(driver.pid) : [];
    if (session) await request(base, 'DELETE', `/session/${session}`, undefined, 10_000).catch(() => undefined);
    await stopProcess(driver);
    await endProcesses(started);
    await display?.stop();
    writeFileSync(join(ARTIFACTS, `${name}-host.log`), redactCredentials(log));
    if (ownHome) {
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {
        // A straggling writer; the temporary directory is left behind.
      }
    }
  };

  try {
    display = await ensureDisplay();
    const port = await freePort();
    base = `http://127.0.0.1:${port}`;
    driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: join(home, '.local/share'),
        XDG_CACHE_HOME: join(home, '.cache'),
        XDG_CONFIG_HOME: join(home, '.config'),
        ...options.env,
        DISPLAY: display.display,
      },
    });
    const append = (chunk: Buffer) => {
      log += chunk.toString();
    };
    driver.stdout?.on('data', append);
    driver.stderr?.on('data', append);

    const deadline = Date.now() + 10_000;
    for (;;) {
      const ready = await request<{ ready?: boolean }>(base, 'GET', '/status', undefined, 1000).catch(() => undefined);
      if (ready) break;
      if (Date.now() > deadline || driver.exitCode !== null) throw new Error(`WebKitWebDriver did not start\n${log}`);
      await delay(100);
    }

    const created = await request<{ sessionId: string }>(
      base,
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } } },
      options.sessionTimeoutMs ?? 60_000,
    );
    session = created.sessionId;
  } catch (error) {
    await close();
    throw error instanceof Error ? new Error(`${error.message}\nhost output:\n${log}`) : error;
  }

  const sessionPath = `/session/${session}`;
  // Lets fonts load and two frames paint before a screenshot (best effort: a page that is
  // reloading has no session to ask).
  const settle = () =>
    request(base, 'POST', `${sessionPath}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));`,
      args: [],
    }, 10_000).catch(() => undefined);
  const app: App = {
    home,
    display: display.display,
    driverPid: driver?.pid ?? 0,
    execute: <T>(script: string, ...args: unknown[]) =>
      request<T>(base, 'POST', `${sessionPath}/execute/sync`, { script, args }, 30_000),
    executeAsync: <T>(script: string, ...args: unknown[]) =>
      request<T>(base, 'POST', `${sessionPath}/execute/async`, { script, args }, 60_000),
    async waitFor<T>(probe: () => Promise<T>, waitOptions: WaitOptions = {}): Promise<Truthy<T>> {
      const until = Date.now() + (waitOptions.timeoutMs ?? 20_000);
      let lastError: unknown;
      for (;;) {
        try {
          const value = await probe();
          if (value) return value as Truthy<T>;
        } catch (error) {
          lastError = error;
        }
        if (Date.now() > until) {
          throw new Error(`${waitOptions.message ?? 'condition not met in time'}${lastError ? `: ${String(lastError)}` : ''}`);
        }
        await delay(waitOptions.intervalMs ?? 100);
      }
    },
    async screenshot(shot: string): Promise<string> {
      await settle();
      const png = await request<string>(base, 'GET', `${sessionPath}/screenshot`, undefined, 30_000);
      const file = join(ARTIFACTS, `${shot}.png`);
      writeFileSync(file, Buffer.from(png, 'base64'));
      return file;
    },
    async screenshotDisplay(shot: string): Promise<string> {
      await settle();
      const file = join(ARTIFACTS, `${shot}-display.png`);
      await new Promise<void>((done, fail) => {
        const grab = spawn('import', ['-window', 'root', file], {
          stdio: 'ignore',
          env: { ...process.env, DISPLAY: app.display },
        });
        const timer = setTimeout(() => {
          grab.kill('SIGKILL');
          fail(new Error('screen grab timed out'));
        }, 20_000);
        grab.once('exit', (code) => {
          clearTimeout(timer);
          if (code === 0) done();
          else fail(new Error(`import exited with ${String(code)}`));
        });
      });
      return file;
    },
    output: () => log,
    close,
  };
  return app;
}
