// The page's one API client, on the shared authentication controller and the persisted cache.

import type { ApolloClient, InMemoryCache, NormalizedCacheObject } from '@apollo/client/core';
import { sharedAuthentication } from '../auth/sharedAuthentication';
import { getEnvironmentOrFail } from '../settings';
import { makeApiClient, persistCache, resetOnStateChange } from './apiClient';

let shared: ApolloClient<NormalizedCacheObject> | undefined;

/** Built on first use, so that pages and tests that never query make no client. */
export function getSharedApiClient(): ApolloClient<NormalizedCacheObject> {
  if (shared) return shared;
  const { client } = makeApiClient({
    httpEndpoint: getEnvironmentOrFail('graphqlUrl'),
    websocketEndpoint: getEnvironmentOrFail('graphqlWsUrl'),
    authenticationController: sharedAuthentication,
  });
  persistCache(client.cache as InMemoryCache);
  resetOnStateChange(client, sharedAuthentication);
  shared = client;
  return client;
}
