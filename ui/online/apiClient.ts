// The API client: the request chain over a normalised cache, and the page's shared client with
// its persisted cache.

import { ApolloClient, InMemoryCache, type NormalizedCacheObject } from '@apollo/client/core';
import { CachePersistor } from 'apollo3-cache-persist';
import createDebug from 'debug';
import { localStorageFallback } from '../storage/storage';
import { makeApiLink, type ApiLinkOptions, type ProtocolLink } from './apiLink';

const log = createDebug('gql');

/** The persisted cache's key, and the key of the older format removed at start. */
export const CACHE_STORAGE_KEY = 'VeyraApiCache2';
export const OLD_CACHE_STORAGE_KEY = 'apollo-cache-persist';
/** A cache whose JSON text is longer than this is no longer stored. */
export const MAX_PERSISTED_CACHE_CHARACTERS = 1_048_576;
const PERSIST_DEBOUNCE_MS = 1000;

/** Objects with a `key` are stored under that key alone; others stay inside their parent. */
export function makeCache(): InMemoryCache {
  return new InMemoryCache({
    dataIdFromObject: (object) => (typeof object.key === 'string' ? object.key : undefined),
    possibleTypes: { LiveBoatUpdate: ['LiveData'] },
  });
}

export interface ApiClient extends ProtocolLink {
  readonly client: ApolloClient<NormalizedCacheObject>;
}

/** A client over the request chain with a plain cache. */
export function makeApiClient(options: ApiLinkOptions): ApiClient {
  const protocol = makeApiLink(options);
  const client = new ApolloClient({ link: protocol.link, cache: makeCache() });
  const dispose = () => {
    client.stop();
    protocol.dispose();
  };
  return { ...protocol, client, dispose };
}

/**
 * Persists the client's cache in the page's storage: restored once read, saved 1 s after the last
 * change, and no longer stored (the stored copy removed) once its text exceeds the cap.
 */
export function persistCache(cache: InMemoryCache, maxSize: number = MAX_PERSISTED_CACHE_CHARACTERS): CachePersistor<NormalizedCacheObject> {
  localStorageFallback.removeItem(OLD_CACHE_STORAGE_KEY);
  const persistor = new CachePersistor<NormalizedCacheObject>({
    cache,
    storage: {
      getItem: (key: string) => localStorageFallback.getItem(key) ?? null,
      setItem: (key: string, value: string) => localStorageFallback.setItem(key, value),
      removeItem: (key: string) => localStorageFallback.removeItem(key),
    },
    key: CACHE_STORAGE_KEY,
    maxSize,
    debounce: PERSIST_DEBOUNCE_MS,
    trigger: 'write',
  });
  // Restored at once (the store reads synchronously): a query started next finds the list last
  // loaded, which a restore finishing later would not hand to it.
  const stored = localStorageFallback.getItem(CACHE_STORAGE_KEY);
  if (stored) {
    try {
      cache.restore(JSON.parse(stored) as NormalizedCacheObject);
    } catch (error) {
      log('cannot restore the cache %o', error);
    }
  }
  return persistor;
}

/** Anything that reports sign-in state changes and the signed-in user. */
interface StateChangeSource {
  addStateChangeCallback(callback: (source: unknown, state: { readonly loading: boolean }) => void): unknown;
  getCurrentUserClaims(): { readonly sub: string } | undefined;
}

/**
 * Clears the cache and re-runs the active queries whenever the signed-in user changes (sign-in,
 * sign-out, another user). The first settled state after start keeps the cache: it was kept for
 * the session the host restores (a sign-out cleared it before it was saved again). A refreshed
 * token of the same user keeps it too, so the list last loaded stays while the service is down.
 */
export function resetOnStateChange(client: ApolloClient<NormalizedCacheObject>, controller: StateChangeSource): void {
  // A user already known here (a client made after the start) owns the cache.
  let owner = controller.getCurrentUserClaims()?.sub;
  let settled = owner !== undefined;
  controller.addStateChangeCallback((_, state) => {
    if (state.loading) return;
    const sub = controller.getCurrentUserClaims()?.sub;
    const first = !settled;
    settled = true;
    if (sub === owner && !first) return;
    owner = sub;
    if (first && sub !== undefined) return;
    log('the signed-in user changed: cache cleared');
    client.resetStore().catch((error: unknown) => log('cache reset: %o', error));
  });
}
