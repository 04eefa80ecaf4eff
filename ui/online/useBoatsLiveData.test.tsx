// @vitest-environment jsdom
// The main screen's online roads against the real live-data service: a boat on the current protocol
// and one on the older GraphQL road deliver into the same callback under their keys, and leaving
// the screen closes both roads and lets go of the sign-in state.
import { cleanup, renderHook } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import WebSocket from 'ws';
import type { LiveObject } from './live2WebSocket';
import { startTestLiveService, type TestLiveService } from './testLiveService';
import { useBoatsLiveData, type LiveDataController, type OnlineDelivery } from './useBoatsLiveData';

async function waitUntil(condition: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 10_000;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('useBoatsLiveData against the live-data service', () => {
  let server: TestLiveService;

  beforeAll(async () => {
    server = await startTestLiveService();
  }, 60_000);
  afterAll(async () => {
    await server?.stop();
  });
  // The page's WebSocket class in Node (the environment's own works on typed arrays of another realm).
  beforeEach(() => {
    vi.stubGlobal('WebSocket', WebSocket);
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('delivers both roads per boat key, and closes them and their sign-in callbacks on unmount', async () => {
    const callbacks = new Set<() => void>();
    const controller: LiveDataController = {
      getAuthorizationHeader: async () => server.authorization,
      isSignedIn: () => true,
      reportUnauthorized: () => undefined,
      getUpdatedState: async () => undefined,
      getCurrentUserClaims: () => ({ sub: 'demo-sailor' }),
      addStateChangeCallback: (callback) => {
        callbacks.add(callback);
        return () => callbacks.delete(callback);
      },
    };
    const base = `ws://127.0.0.1:${server.port}`;
    const boats: LiveObject[] = [
      { key: 'Boat_current', liveDataStatus: { websocketUrl2: `${base}/live`, websocketUrl: `${base}/graphql` } },
      { key: 'Boat_older', liveDataStatus: { websocketUrl: `${base}/graphql` } },
    ];
    const delivered = new Map<string, OnlineDelivery[number][]>();
    const append = (key: string, items: OnlineDelivery) => delivered.set(key, [...(delivered.get(key) ?? []), ...items]);
    const { unmount } = renderHook(() => useBoatsLiveData(boats, append, controller));

    const start = Date.now();
    let sent = 0;
    const publish = () => {
      sent += 1;
      for (const boatKey of ['Boat_current', 'Boat_older']) {
        server.publish({ boatKey, sourceTimestamp: start + sent, gatewayTimestamp: Date.now(), records: { SOG: sent } });
      }
    };
    const timer = setInterval(publish, 50);
    try {
      await waitUntil(() => (delivered.get('Boat_current')?.length ?? 0) >= 3 && (delivered.get('Boat_older')?.length ?? 0) >= 3, 'data on both roads');
    } finally {
      clearInterval(timer);
    }
    for (const key of ['Boat_current', 'Boat_older']) {
      const items = delivered.get(key) ?? [];
      expect(items.every((item) => typeof item.receivedTimestamp === 'number' && typeof item.records.SOG === 'number')).toBe(true);
      expect(new Set(items.map((item) => item.sourceTimestamp)).size).toBe(items.length);
    }
    // The older road's client follows the sign-in state while it lives.
    expect(callbacks.size).toBeGreaterThan(0);

    unmount();
    expect(callbacks.size).toBe(0);
    const count = (key: string) => delivered.get(key)?.length ?? 0;
    const before = [count('Boat_current'), count('Boat_older')];
    publish();
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect([count('Boat_current'), count('Boat_older')]).toEqual(before);
  });
});
