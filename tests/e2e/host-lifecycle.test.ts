// The host's life as a process: closing its window while datagrams stream in, the descriptors it
// holds (none may leak into programs it launches), and a second launch while it runs.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { createSocket, type Socket } from 'node:dgram';
import { existsSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { alive, descendants, ensureDisplay, ROOT, startApp, type App } from './lib/webkitApp';
import { freeUdpPort } from './lib/udp';

const AUTOMATION_BINARY = process.env.VEYRA_AUTOMATION_BINARY ?? join(ROOT, 'build/release/host/veyra-duvu-automation');
const SHIPPED_BINARY = AUTOMATION_BINARY.replace(/-automation$/, '');
const CLOSE_REQUEST = join(AUTOMATION_BINARY, '../veyra_close_request');

const delay = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** Ids of the X windows titled "…Veyra Duvu…" on `display` (only mapped ones with `visible`). */
function windows(display: string, visible = false): string[] {
  const search = spawnSync('xdotool', ['search', ...(visible ? ['--onlyvisible'] : []), '--name', 'Veyra Duvu'], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
    timeout: 5000,
  });
  return search.stdout.split('\n').filter((line) => line.trim() !== '');
}

async function waitUntil<T>(probe: () => T | undefined | false, what: string, timeoutMs = 30_000): Promise<T> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > until) throw new Error(`${what} in time`);
    await delay(100);
  }
}

/** The host process among the driver's descendants. */
function hostPid(app: App): number {
  for (const pid of descendants(app.driverPid)) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('veyra-duvu')) return pid;
    } catch {
      // ended meanwhile
    }
  }
  return 0;
}

/** Sends `size`-byte datagrams to `port` as fast as this process can until stopped. */
function flood(socket: Socket, port: number, size: number): { stop(): number } {
  const bytes = Buffer.alloc(size, 0x41);
  let running = true;
  let sent = 0;
  const burst = () => {
    if (!running) return;
    for (let i = 0; i < 200; i++, sent++) socket.send(bytes, port, '127.0.0.1');
    setImmediate(burst);
  };
  burst();
  return {
    stop: () => {
      running = false;
      return sent;
    },
  };
}

describe('host process', () => {
  const cleanups: (() => Promise<void> | void)[] = [];
  afterEach(async () => {
    for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
  });

  it('exits with status 0 and no GLib criticals when its window is closed while a stream runs', async () => {
    // The driver starts the host through this wrapper, which keeps its exit status and errors.
    const dir = mkdtempSync(join(tmpdir(), 'veyra-e2e-close-'));
    cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
    const wrapper = join(dir, 'host.sh');
    writeFileSync(wrapper, `#!/bin/sh\n"${AUTOMATION_BINARY}" "$@" 2>"${dir}/stderr"\necho $? >"${dir}/status"\n`, {
      mode: 0o755,
    });
    const app = await startApp({ name: 'host-close', binary: wrapper });
    cleanups.push(() => app.close());
    const socket = createSocket('udp4');
    cleanups.push(() => void socket.close());
    const port = await freeUdpPort();
    await app.waitFor(() => app.execute<boolean>('return !!window.__veyraDesktopAPI'));
    await app.execute('window.__veyraDesktopAPI.setUDPListenPorts(arguments[0])', [port]);
    await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${port}`));

    const stream = flood(socket, port, 1024);
    cleanups.push(() => void stream.stop());
    await delay(1500);
    const targets = windows(app.display);
    expect(targets.length).toBeGreaterThan(0);
    for (const id of targets) expect(spawnSync(CLOSE_REQUEST, [id], { env: { ...process.env, DISPLAY: app.display } }).status).toBe(0);
    const status = await waitUntil(
      () => existsSync(join(dir, 'status')) && readFileSync(join(dir, 'status'), 'utf8').trim(),
      'the host did not exit',
    );
    const sent = stream.stop();
    const stderr = readFileSync(join(dir, 'stderr'), 'utf8');
    expect(sent).toBeGreaterThan(1000);
    expect(stderr).not.toMatch(/CRITICAL|assertion .* failed/);
    expect(status).toBe('0');
  });

  it('opens every socket and pipe close-on-exec', async () => {
    const app = await startApp({ name: 'host-descriptors' });
    cleanups.push(() => app.close());
    const ports = [await freeUdpPort(), await freeUdpPort()];
    await app.waitFor(() => app.execute<boolean>('return !!window.__veyraDesktopAPI'));
    await app.execute('window.__veyraDesktopAPI.setUDPListenPorts(arguments[0])', ports);
    await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${ports[1]}`));
    const pid = hostPid(app);
    expect(pid).toBeGreaterThan(0);

    // What a program the host launches would inherit: descriptors without O_CLOEXEC, past stdio.
    // Sockets (a UDP port stays bound while a child holds it) and pipes are the host's own; the
    // files some libraries keep open (/dev/urandom, /proc/meminfo) are not looked at here.
    const inherited: string[] = [];
    let sockets = 0;
    for (const fd of readdirSync(`/proc/${pid}/fd`).map(Number)) {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        if (target.startsWith('socket:')) sockets++;
        if (fd <= 2 || !/^(socket|pipe|anon_inode):/.test(target)) continue;
        const flags = /^flags:\s+([0-7]+)$/m.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'))?.[1] ?? '0';
        if ((parseInt(flags, 8) & 0o2000000) === 0) inherited.push(`${fd} -> ${target}`);
      } catch {
        // closed meanwhile
      }
    }
    expect(sockets).toBeGreaterThanOrEqual(2);
    expect(inherited).toEqual([]);
  });

  it('presents the running window on a second launch, which exits with status 0', async () => {
    const display = await ensureDisplay();
    cleanups.push(() => display.stop());
    const home = mkdtempSync(join(tmpdir(), 'veyra-e2e-single-'));
    cleanups.push(() => {
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      } catch {
        // A web process still writing as it ends; the temporary directory is left behind.
      }
    });
    // A private session bus: the instances find each other there.
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
    cleanups.push(() => void bus.kill());
    const address = await new Promise<string>((done, fail) => {
      bus.stdout.once('data', (chunk: Buffer) => done(chunk.toString().trim()));
      bus.once('exit', (code) => fail(new Error(`dbus-daemon exited with ${String(code)}`)));
    });
    const env = {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_CONFIG_HOME: join(home, '.config'),
      DISPLAY: display.display,
      DBUS_SESSION_BUS_ADDRESS: address,
    };
    const launch = () => {
      const child = spawn(SHIPPED_BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let output = '';
      child.stdout.on('data', (chunk: Buffer) => (output += chunk.toString()));
      child.stderr.on('data', (chunk: Buffer) => (output += chunk.toString()));
      const exited = new Promise<number | null>((done) => child.once('exit', (code) => done(code)));
      return { child, exited, output: () => output };
    };
    const stop = async (child: ChildProcess) => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((done) => child.once('exit', done));
      child.kill('SIGTERM');
      if ((await Promise.race([exited, delay(5000).then(() => 'late')])) === 'late') child.kill('SIGKILL');
    };

    const first = launch();
    cleanups.push(() => stop(first.child));
    const shown = () => {
      const found = windows(display.display, true);
      return found.length > 0 && found;
    };
    const [window] = await waitUntil(shown, 'no window appeared', 60_000);
    // Hide it, so that the second launch has to show it again.
    spawnSync('xdotool', ['windowunmap', window!], { env });
    await waitUntil(() => windows(display.display, true).length === 0, 'the window did not hide');

    const second = launch();
    cleanups.push(() => stop(second.child));
    // It starts loading its page before it learns that another instance runs: whatever it started
    // for that ends with it.
    const started = new Set<number>();
    const watch = setInterval(() => descendants(second.child.pid!).forEach((pid) => started.add(pid)), 25);
    const status = await Promise.race([second.exited, delay(30_000).then(() => 'still running')]);
    clearInterval(watch);
    expect(status, second.output()).toBe(0);
    await waitUntil(() => [...started].every((pid) => !alive(pid)), 'the processes the second launch started did not end', 10_000);
    expect(await waitUntil(shown, 'the running window was not presented')).toEqual([window]);
    expect(windows(display.display)).toEqual([window]);
    expect(first.child.exitCode).toBeNull();
  });
});
