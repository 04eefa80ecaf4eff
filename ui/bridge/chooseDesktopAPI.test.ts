import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseDesktopAPI, createHostAuthAPI, type DesktopGlobal, type HostBridge } from './chooseDesktopAPI';
import type { AuthSnapshot } from './types';
import { addUDPMessageReceivedListener } from './udpListeners';

/**
 * A host bridge that behaves like the injected one: listening comes into place asynchronously,
 * commands answer from a table, events go to whoever listens. Tests may hold the listening back.
 */
class TestHost implements HostBridge {
  readonly emitted: [string, unknown][] = [];
  readonly invoked: string[] = [];
  readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  replies: Record<string, () => Promise<unknown>> = {};
  holdListening = false;
  private held: (() => void)[] = [];

  invoke(command: string): Promise<unknown> {
    this.invoked.push(command);
    const reply = this.replies[command];
    return reply ? reply() : Promise.reject(`command ${command} not found`);
  }

  emit(event: string, payload?: unknown): void {
    this.emitted.push([event, payload]);
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    return new Promise((resolve) => {
      const attach = () => {
        const set = this.listeners.get(event) ?? new Set();
        this.listeners.set(event, set);
        set.add(handler);
        resolve(() => set.delete(handler));
      };
      if (this.holdListening) this.held.push(attach);
      else queueMicrotask(attach);
    });
  }

  releaseListening(): void {
    const held = this.held;
    this.held = [];
    held.forEach((attach) => attach());
  }

  send(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const signedIn: AuthSnapshot = { status: 'signedIn', claims: { sub: 'u1' }, accessTokenExpiresAt: 1 };
const signedOut: AuthSnapshot = { status: 'signedOut' };

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => log.mockRestore());

describe('chooseDesktopAPI', () => {
  it('chooses the host bridge when the host object is present, listening for datagrams at once', async () => {
    const host = new TestHost();
    const api = chooseDesktopAPI({ __veyraHost: host, webkit: { messageHandlers: { setPorts: { postMessage: vi.fn() } } } });
    expect(api).toMatchObject({ kind: 'host', isDev: false, requireLogin: true });
    expect(api.allowOfflineBoat).toBeUndefined();
    expect(api.auth).toBeDefined();
    expect(log).toHaveBeenCalledWith('DesktopAPI loaded', 'host');

    await flush();
    const received = vi.fn();
    const remove = addUDPMessageReceivedListener(received);
    host.send('received', { bytes_base64: 'AP8=', src_address: '127.0.0.1', src_port: 4000, dst_port: 10110 });
    remove();
    expect([...(received.mock.calls[0]?.[0] as Uint8Array)]).toEqual([0, 255]);

    api.setUDPListenPorts?.([10110, 2000]);
    api.setUDPListenPorts?.([]);
    expect(host.emitted).toEqual([
      ['set_ports', { ports: [10110, 2000] }],
      ['set_ports', { ports: [] }],
    ]);
  });

  it('chooses the WebKit bridge when only a "setPorts" message handler exists', () => {
    const postMessage = vi.fn();
    const global: DesktopGlobal = { webkit: { messageHandlers: { setPorts: { postMessage } } } };
    const api = chooseDesktopAPI(global);
    expect(api).toMatchObject({ kind: 'webkit', isDev: false, requireLogin: true });
    expect(api.auth).toBeUndefined();
    expect(api.allowOfflineBoat).toBeUndefined();

    api.setUDPListenPorts?.([10110]);
    expect(postMessage).toHaveBeenCalledWith([10110]);

    const received = vi.fn();
    const remove = addUDPMessageReceivedListener(received);
    global.__veyraLive_onBytesReceived?.({ bytes_base64: 'AP8=', src_address: '10.0.0.1', src_port: 1, dst_port: 2 });
    remove();
    expect(received).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['nothing', {}],
    ['a WebKit host without "setPorts"', { webkit: { messageHandlers: {} } }],
    ['an incomplete host object', { __veyraHost: { invoke: () => undefined } }],
  ])('chooses no host with %s', (_name, global) => {
    const api = chooseDesktopAPI(global as DesktopGlobal);
    expect(api).toEqual({ kind: 'none', isDev: false, requireLogin: false, allowOfflineBoat: true });
    expect(log).toHaveBeenCalledWith('DesktopAPI loaded', 'none');
  });
});

describe('desktopAPI.auth', () => {
  it('onChange passes the current snapshot once listening, then every change', async () => {
    const host = new TestHost();
    host.replies.auth_get_snapshot = () => Promise.resolve(signedOut);
    const seen: AuthSnapshot[] = [];
    const stop = createHostAuthAPI(host).onChange((s) => seen.push(s));
    await flush();
    host.send('auth:onChange', signedIn);
    expect(seen).toEqual([signedOut, signedIn]);
    stop();
    host.send('auth:onChange', signedOut);
    expect(seen).toHaveLength(2);
    expect(host.listenerCount('auth:onChange')).toBe(0);
  });

  it('stopping onChange before the listening is in place undoes it and fetches no snapshot', async () => {
    const host = new TestHost();
    host.holdListening = true;
    host.replies.auth_get_snapshot = () => Promise.resolve(signedIn);
    const listener = vi.fn();
    const stop = createHostAuthAPI(host).onChange(listener);
    stop();
    host.releaseListening();
    await flush();
    expect(host.listenerCount('auth:onChange')).toBe(0);
    expect(host.invoked).not.toContain('auth_get_snapshot');
    host.send('auth:onChange', signedIn);
    expect(listener).not.toHaveBeenCalled();
  });

  it('a snapshot arriving after the stop is not passed on', async () => {
    const host = new TestHost();
    let answer: (s: AuthSnapshot) => void = () => undefined;
    host.replies.auth_get_snapshot = () => new Promise((resolve) => (answer = resolve));
    const listener = vi.fn();
    const stop = createHostAuthAPI(host).onChange(listener);
    await flush();
    stop();
    answer(signedIn);
    await flush();
    expect(listener).not.toHaveBeenCalled();
  });

  it('swallows a failing snapshot call', async () => {
    const host = new TestHost();
    host.replies.auth_get_snapshot = () => Promise.reject('engine gone');
    const listener = vi.fn();
    createHostAuthAPI(host).onChange(listener);
    await flush();
    expect(listener).not.toHaveBeenCalled();
    host.send('auth:onChange', signedIn);
    expect(listener).toHaveBeenCalledWith(signedIn);
  });

  it.each([
    ['a header', 'Bearer abc', 'Bearer abc'],
    ['null', null, undefined],
  ])('getAuthorizationHeader maps %s', async (_name, reply, expected) => {
    const host = new TestHost();
    host.replies.auth_get_authorization_header = () => Promise.resolve(reply);
    await expect(createHostAuthAPI(host).getAuthorizationHeader()).resolves.toBe(expected);
  });

  it('passes error texts through and never rejects the fire-and-forget calls', async () => {
    const host = new TestHost();
    host.replies.auth_sign_out = () => Promise.reject('network down');
    const auth = createHostAuthAPI(host);
    await expect(auth.signOut()).rejects.toBe('network down');
    await expect(auth.signIn()).rejects.toBe('command auth_sign_in not found');
    await expect(auth.cancelSignIn()).resolves.toBeUndefined();
    await expect(auth.reportUnauthorized()).resolves.toBeUndefined();
  });
});
