// The shared client's persisted cache: its size cap, and that no credential ever reaches the page's
// storage, the persisted cache or the logs while the chain sends it with every request.
import { ApolloClient, gql } from '@apollo/client/core';
import createDebug from 'debug';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appStorage } from '../storage/storage';
import { CACHE_STORAGE_KEY, makeApiClient, makeCache, OLD_CACHE_STORAGE_KEY, persistCache, resetOnStateChange } from './apiClient';
import { ALL_BOATS } from './operations';
import { startTestApiServer, type TestApiServer } from './testApiServer';

let server: TestApiServer | undefined;
const debugLog = createDebug.log;
afterEach(async () => {
  vi.useRealTimers();
  appStorage.clear();
  createDebug.disable();
  createDebug.log = debugLog;
  await server?.stop();
  server = undefined;
});

const boat = (key: string, name: string) => ({ __typename: 'Boat', key, name, boatLength: 10, gpsOffset: 0.5, liveDataStatus: null });

describe('persistCache', () => {
  it('removes the older key, restores at once, saves 1 s after the last change, and stops storing a cache over the cap', async () => {
    vi.useFakeTimers();
    appStorage.setItem(OLD_CACHE_STORAGE_KEY, '{"old":true}');
    const first = makeCache();
    first.writeQuery({ query: ALL_BOATS, data: { boats: [boat('Boat_a', 'A')] } });
    appStorage.setItem(CACHE_STORAGE_KEY, JSON.stringify(first.extract()));

    const cache = makeCache();
    const persistor = persistCache(cache, 2000);
    expect(appStorage.getItem(OLD_CACHE_STORAGE_KEY)).toBeUndefined();
    expect(cache.readQuery({ query: ALL_BOATS })?.boats.map((b) => b.name)).toEqual(['A']);
    // Objects are stored by their key alone.
    expect(Object.keys(cache.extract())).toContain('Boat_a');

    cache.writeQuery({ query: ALL_BOATS, data: { boats: [boat('Boat_a', 'A'), boat('Boat_b', 'B')] } });
    await vi.advanceTimersByTimeAsync(999);
    expect(appStorage.getItem(CACHE_STORAGE_KEY)).not.toContain('Boat_b');
    await vi.advanceTimersByTimeAsync(1);
    expect(appStorage.getItem(CACHE_STORAGE_KEY)).toContain('Boat_b');

    cache.writeQuery({ query: ALL_BOATS, data: { boats: Array.from({ length: 40 }, (_, i) => boat(`Boat_${i}`, 'x'.repeat(50))) } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(appStorage.getItem(CACHE_STORAGE_KEY)).toBeUndefined();
    cache.writeQuery({ query: ALL_BOATS, data: { boats: [] } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(appStorage.getItem(CACHE_STORAGE_KEY)).toBeUndefined();
    persistor.pause();
  });
});

describe('credentials', () => {
  it('travel with every request but reach neither storage, the persisted cache nor the logs', async () => {
    server = await startTestApiServer();
    server.boats = [boat('Boat_a', 'A')];
    const token = 'Bearer eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJl';
    const lines: string[] = [];
    createDebug.enable('*');
    createDebug.log = (...args: unknown[]) => lines.push(args.map(String).join(' '));
    const console = vi.spyOn(globalThis.console, 'log').mockImplementation((...args: unknown[]) => lines.push(args.map(String).join(' ')));
    const auth = {
      getAuthorizationHeader: async () => token,
      isSignedIn: () => true,
      reportUnauthorized: () => undefined,
      getUpdatedState: async () => undefined,
      getCurrentUserClaims: () => ({ sub: 'u1' }),
      addStateChangeCallback: () => undefined,
    };
    const { client } = makeApiClient({ httpEndpoint: server.httpEndpoint, authenticationController: auth });
    persistCache(client.cache as ReturnType<typeof makeCache>, 1_048_576);
    const answer = await (client as ApolloClient<unknown>).query({ query: ALL_BOATS });
    await client.query({ query: gql`query CurrentTime { currentTime }`, fetchPolicy: 'network-only' });
    expect(answer.data.boats).toHaveLength(1);
    expect(server.authorizations).toEqual([token, token]);
    await new Promise((resolve) => setTimeout(resolve, 1100));
    console.mockRestore();

    const stored = [CACHE_STORAGE_KEY, 'XyViewSettings_Boat_1a3e6d4b-bf1c-42b1-859d-fce8b7d8bbf2'].map((key) => appStorage.getItem(key) ?? '');
    expect(stored[0]).toContain('Boat_a');
    const secret = token.slice('Bearer '.length);
    for (const text of [...stored, ...lines, JSON.stringify(client.cache.extract())]) {
      expect(text).not.toContain(secret);
      expect(text).not.toContain('eyJ');
    }
    expect(lines.some((line) => line.includes('AllBoats'))).toBe(true);
  });
});

describe('resetOnStateChange', () => {
  type State = { loading: boolean; sub?: string };
  const LOADING: State = { loading: true };
  const user = (sub: string): State => ({ loading: false, sub });
  const SIGNED_OUT: State = { loading: false };

  it.each<[string, State[], boolean[]]>([
    ['keeps the cache for the session restored at start, and through refreshed tokens', [LOADING, user('a'), user('a')], [false, false, false]],
    ['clears it when the start ends signed out', [LOADING, SIGNED_OUT], [false, true]],
    ['clears it on sign-out, on sign-in and for another user', [user('a'), SIGNED_OUT, user('b'), user('c')], [false, true, true, true]],
  ])('%s', async (_, states, cleared) => {
    const client = makeApiClient({ httpEndpoint: 'http://127.0.0.1:1/graphql' }).client;
    let current: State = LOADING;
    let callback: ((source: unknown, state: { loading: boolean }) => void) | undefined;
    resetOnStateChange(client, {
      addStateChangeCallback: (c) => (callback = c),
      getCurrentUserClaims: () => (current.sub === undefined ? undefined : { sub: current.sub }),
    });
    const seen: boolean[] = [];
    for (const state of states) {
      client.cache.writeQuery({ query: gql`query Marker { marker }`, data: { marker: 1 } });
      current = state;
      callback?.(undefined, state);
      await new Promise((resolve) => setTimeout(resolve, 0));
      seen.push(client.cache.readQuery({ query: gql`query Marker { marker }` }) === null);
    }
    expect(seen).toEqual(cleared);
  });
});
