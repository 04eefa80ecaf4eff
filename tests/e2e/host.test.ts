import { createSocket, type Socket } from 'node:dgram';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { descendants, startApp, type App } from './lib/webkitApp';
import { freeUdpPort } from './lib/udp';

interface Received {
  readonly bytes: number[];
  readonly rinfo: { sourceAddress: string; sourcePort: number; destinationPort: number };
  readonly at: number;
}

function send(socket: Socket, port: number, bytes: Uint8Array): Promise<void> {
  return new Promise((done, fail) => socket.send(bytes, port, '127.0.0.1', (error) => (error ? fail(error) : done())));
}

/** The page's web process: the WebKitWebProcess among the descendants of the driver. */
function webProcessOf(driverPid: number): number {
  const parents = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const descendsFromDriver = (pid: number): boolean => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === driverPid) return true;
    return false;
  };
  for (const pid of parents.keys()) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces') && descendsFromDriver(pid)) return pid;
    } catch {
      // ended meanwhile
    }
  }
  return 0;
}

const readReceived = (app: App) => app.execute<Received[]>('return window.__e2eReceived || []');

describe('desktop host', () => {
  let app: App;
  let sender: Socket;
  let senderPort: number;

  beforeAll(async () => {
    app = await startApp({ name: 'host' });
    sender = createSocket('udp4');
    await new Promise<void>((done) => sender.bind(0, '127.0.0.1', done));
    senderPort = sender.address().port;
  });

  afterAll(async () => {
    sender?.close();
    await app?.close();
  });

  it('shows the page in the window "Veyra Duvu" with the host bridge loaded', async () => {
    const kind = await app.waitFor(
      () => app.execute<string | null>('const el = document.querySelector("[data-desktop-api]"); return el && el.dataset.desktopApi'),
      { message: 'page root did not render' },
    );
    expect(kind).toBe('host');
    expect(await app.execute<string>('return document.title')).toContain('Veyra Duvu');
    expect(await app.execute<boolean>('return window.isSecureContext && location.protocol === "veyra:"')).toBe(true);
  });

  it('answers unknown commands with a not-found error and serves 404 for unknown paths', async () => {
    const result = await app.executeAsync<string[]>(`
      const done = arguments[arguments.length - 1];
      Promise.all([
        window.__veyraHost.invoke('no_such_command').then(() => 'resolved', (e) => String(e)),
        fetch('/no-such-file.js').then((r) => String(r.status)),
        fetch('/index.html').then((r) => r.headers.get('content-type')),
      ]).then(done, (e) => done(['failed', String(e)]));`);
    expect(result).toEqual(['command no_such_command not found', '404', 'text/html; charset=utf-8']);
  });

  it('delivers datagrams from the ports set through desktopAPI, bytes and addresses intact', async () => {
    const [first, second] = [await freeUdpPort(), await freeUdpPort()];
    await app.waitFor(() => app.execute<boolean>('return !!window.__veyraDesktopAPI'), { message: 'page did not load' });
    await app.execute(
      `window.__e2eReceived = [];
       window.__veyraDesktopAPI.addUDPMessageReceivedListener((bytes, rinfo, date) =>
         window.__e2eReceived.push({ bytes: Array.from(bytes), rinfo, at: date.getTime() }));
       window.__veyraDesktopAPI.setUDPListenPorts(arguments[0]);`,
      [first, second],
    );
    await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${second}`), { message: 'listeners did not start' });

    // Each after the one before has arrived: two sockets' datagrams have no order between them.
    const sent: [number, Uint8Array][] = [
      [first, Uint8Array.from([0x00, 0xff])],
      [second, new TextEncoder().encode('$IIMWV,270,R,10,N,A*2A\r\n')],
      [first, new Uint8Array(0)],
    ];
    let received: Received[] = [];
    for (const [port, bytes] of sent) {
      await send(sender, port, bytes);
      const count = received.length + 1;
      received = await app.waitFor(async () => {
        const all = await readReceived(app);
        return all.length >= count ? all : undefined;
      });
    }
    expect(received.map((r) => r.bytes)).toEqual([[0, 255], [...new TextEncoder().encode('$IIMWV,270,R,10,N,A*2A\r\n')], []]);
    expect(received.map((r) => r.rinfo)).toEqual([
      { sourceAddress: '127.0.0.1', sourcePort: senderPort, destinationPort: first },
      { sourceAddress: '127.0.0.1', sourcePort: senderPort, destinationPort: second },
      { sourceAddress: '127.0.0.1', sourcePort: senderPort, destinationPort: first },
    ]);
    expect(received.every((r) => Math.abs(r.at - Date.now()) < 60_000)).toBe(true);

    await app.screenshot('host-udp');
    await app.screenshotDisplay('host-udp');

    // A new port set replaces the old one: the dropped port goes silent.
    await app.execute('window.__e2eReceived = []; window.__veyraDesktopAPI.setUDPListenPorts(arguments[0]);', [second]);
    await app.waitFor(async () => (app.output().match(/Stop listening on /g) ?? []).length >= 2, { message: 'listeners did not stop' });
    await app.waitFor(async () => (app.output().match(new RegExp(`Listening on 0\\.0\\.0\\.0:${second}`, 'g')) ?? []).length >= 2);
    await send(sender, first, Uint8Array.from([1]));
    await send(sender, second, Uint8Array.from([2]));
    const after = await app.waitFor(async () => {
      const all = await readReceived(app);
      return all.length >= 1 ? all : undefined;
    });
    await new Promise((done) => setTimeout(done, 300));
    expect((await readReceived(app)).map((r) => r.bytes)).toEqual([[2]]);
    expect(after[0]?.rinfo.destinationPort).toBe(second);
  });

  it('keeps no copy of the datagrams it delivered', async () => {
    // Each delivered batch once stayed in the host's memory for good; 40 MB of datagrams show it.
    const port = await freeUdpPort();
    await app.waitFor(() => app.execute<boolean>('return !!window.__veyraDesktopAPI'), { message: 'page did not load' });
    await app.execute(
      `window.__e2eCount = 0;
       window.__veyraDesktopAPI.addUDPMessageReceivedListener(() => { window.__e2eCount += 1; });
       window.__veyraDesktopAPI.setUDPListenPorts(arguments[0]);`,
      [port],
    );
    await app.waitFor(async () => app.output().includes(`Listening on 0.0.0.0:${port}`), { message: 'listener did not start' });
    const host = descendants(app.driverPid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('veyra'));
    expect(host).toBeDefined();
    const privateKb = () => {
      const rollup = readFileSync(`/proc/${host}/smaps_rollup`, 'utf8');
      return Number(/^Private_Dirty:\s+(\d+)/m.exec(rollup)?.[1]);
    };
    const count = () => app.execute<number>('return window.__e2eCount');
    const datagram = new Uint8Array(1000).fill(0x41);
    // Warm up the path, then send in steps the page keeps up with, so that nothing is dropped.
    let sent = 0;
    const sendStep = async (n: number) => {
      for (let i = 0; i < n; i++) await send(sender, port, datagram);
      sent += n;
      await app.waitFor(async () => (await count()) >= sent, { message: `page received fewer than ${sent}`, timeoutMs: 30_000 });
    };
    await sendStep(2000);
    const before = privateKb();
    for (let step = 0; step < 40; step++) await sendStep(1000);
    const grownMb = (privateKb() - before) / 1024;
    expect(sent).toBe(42_000);
    expect(grownMb).toBeLessThan(10);
  });

  it('mirrors the page title into the window title', async () => {
    await app.execute('document.title = "Veyra Duvu e2e title"');
    const found = await app.waitFor(async () => {
      const search = spawnSync('xdotool', ['search', '--name', 'Veyra Duvu e2e title'], {
        env: { ...process.env, DISPLAY: app.display },
        encoding: 'utf8',
        timeout: 5000,
      });
      return search.stdout.trim();
    });
    expect(found).not.toBe('');
  });

  it('keeps web data in the per-app data directory across restarts', async () => {
    await app.execute('localStorage.setItem("e2e-persist", "kept")');
    const home = app.home;
    const again = await startApp({ name: 'host-restart', home });
    try {
      // Both instances share the directory; the second sees what the first wrote.
      const value = await again.waitFor(() => again.execute<string | null>('return localStorage.getItem("e2e-persist")'));
      expect(value).toBe('kept');
      expect(existsSync(join(home, '.local/share/app.veyraduvu.live'))).toBe(true);
    } finally {
      await again.close();
    }
  });
});

describe('desktop host with a crashing page', () => {
  it('loads the page again when its web process crashes', async () => {
    // The WebDriver session ends with the web process, so this runs on its own instance and
    // follows the page through the host's output (the automation build prints the console).
    const app = await startApp({ name: 'host-crash' });
    try {
      const loaded = () => (app.output().match(/DesktopAPI loaded host/g) ?? []).length;
      await app.waitFor(async () => loaded() === 1, { message: 'the page did not load' });
      const webProcess = webProcessOf(app.driverPid);
      expect(webProcess).toBeGreaterThan(0);
      process.kill(webProcess, 'SIGKILL');
      await app.waitFor(async () => app.output().includes('web process ended (crashed); reloading the page'));
      await app.waitFor(async () => loaded() === 2, { message: 'the page did not come back' });
      await app.screenshotDisplay('host-after-crash');
    } finally {
      await app.close();
    }
  });
});
