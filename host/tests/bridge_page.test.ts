// The bridge script the host injects into every page document, run under Node with a stubbed
// WebKit message handler: what it posts, and which replies it accepts.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createContext, runInContext } from 'node:vm';
import { describe, expect, it } from 'vitest';

const SOURCE = readFileSync(join(import.meta.dirname, '../bridge_page.js'), 'utf8');

interface Host {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  emit(event: string, payload?: unknown): void;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  __deliver(batchText: string): void;
}

interface Invoke {
  kind: 'invoke';
  doc: string;
  id: number;
  cmd: string;
  args: unknown;
}

/** One page document: a fresh global with the handler the host registers, and the script run in it. */
function loadDocument(handlers: Record<string, unknown> = { veyraHost: true }) {
  const posted: Record<string, unknown>[] = [];
  const messageHandlers = Object.fromEntries(
    Object.keys(handlers).map((name) => [name, { postMessage: (message: Record<string, unknown>) => posted.push(message) }]),
  );
  const window: Record<string, unknown> = { webkit: { messageHandlers } };
  const context = createContext({ window, crypto: globalThis.crypto, console });
  runInContext(`${SOURCE}("veyraHost");`, context);
  const host = window.__veyraHost as Host | undefined;
  const invokes = () => posted.filter((message): message is Record<string, unknown> & Invoke => message.kind === 'invoke');
  return { host, posted, invokes };
}

/** Hands the page one batch as the host does: the JSON text of the items. */
function deliver(host: Host, items: unknown[]): void {
  host.__deliver(JSON.stringify(items));
}

/** Settles to 'pending' when the promise has not settled after the queued work ran. */
async function state(promise: Promise<unknown>): Promise<string> {
  const marker = Symbol('pending');
  const result = await Promise.race([
    promise.then(
      (value) => `resolved ${JSON.stringify(value)}`,
      (error: unknown) => `rejected ${String(error)}`,
    ),
    new Promise((done) => setTimeout(() => done(marker), 10)),
  ]);
  return result === marker ? 'pending' : (result as string);
}

describe('bridge page script', () => {
  it('posts numbered calls tagged with a random token of its document', () => {
    const { host, invokes } = loadDocument();
    void host!.invoke('auth_get_snapshot');
    void host!.invoke('auth_sign_in', { a: 1 });
    const [first, second] = invokes();
    expect(first).toMatchObject({ kind: 'invoke', id: 1, cmd: 'auth_get_snapshot', args: null });
    expect(second).toMatchObject({ id: 2, cmd: 'auth_sign_in', args: { a: 1 } });
    expect(first!.doc).toMatch(/^[0-9a-f]{32}$/);
    expect(second!.doc).toBe(first!.doc);
    expect(loadDocument().host).not.toBeUndefined();
  });

  it('settles a call only by a reply of its own document, once', async () => {
    const before = loadDocument(); // the document before a reload
    void before.host!.invoke('auth_sign_in');
    const staleToken = before.invokes()[0]!.doc;

    const page = loadDocument();
    const ok = page.host!.invoke('auth_get_snapshot');
    const failing = page.host!.invoke('auth_sign_out');
    const token = page.invokes()[0]!.doc;
    expect(token).not.toBe(staleToken);

    deliver(page.host!, [
      { kind: 'reply', doc: staleToken, id: 1, ok: true, value: 'stale' },
      { kind: 'reply', id: 2, ok: true, value: 'untagged' },
    ]);
    expect(await state(ok)).toBe('pending');
    expect(await state(failing)).toBe('pending');

    deliver(page.host!, [
      { kind: 'reply', doc: token, id: 2, ok: false, error: 'no network' },
      { kind: 'reply', doc: token, id: 1, ok: true, value: { status: 'signedOut' } },
      { kind: 'reply', doc: token, id: 1, ok: true, value: 'second answer' },
    ]);
    expect(await state(ok)).toBe('resolved {"status":"signedOut"}');
    expect(await state(failing)).toBe('rejected no network');
  });

  it('hands events to every listener in order, past a throwing one, until it stops listening', async () => {
    const { host, posted } = loadDocument();
    const seen: string[] = [];
    const errors: unknown[] = [];
    const originalError = console.error;
    console.error = (error: unknown) => errors.push(error);
    try {
      await host!.listen('received', () => {
        throw new Error('listener failed');
      });
      const stop = await host!.listen('received', (payload) => seen.push(`b ${JSON.stringify(payload)}`));
      deliver(host!, [
        { kind: 'event', event: 'received', payload: 1 },
        { kind: 'event', event: 'other', payload: 2 },
      ]);
      stop();
      deliver(host!, [{ kind: 'event', event: 'received', payload: 3 }]);
    } finally {
      console.error = originalError;
    }
    expect(seen).toEqual(['b 1']);
    expect(errors).toHaveLength(2);

    host!.emit('set_ports', { ports: [10110] });
    host!.emit('set_ports');
    expect(posted).toEqual([
      { kind: 'emit', event: 'set_ports', payload: { ports: [10110] } },
      { kind: 'emit', event: 'set_ports', payload: null },
    ]);
  });

  it('defines nothing in a page without the host handler', () => {
    expect(loadDocument({ otherHandler: true }).host).toBeUndefined();
    expect(loadDocument({}).host).toBeUndefined();
  });
});
