// The account's boat list: cached at once, then from the server, kept current by change events.

import { useApolloClient, useQuery } from '@apollo/client/react';
import createDebug from 'debug';
import { useCallback, useEffect, useRef, useState } from 'react';
import { ALL_BOATS, applyBoatsChanged, LIVE_BOATS_CHANGED, type LiveBoat } from '../online/operations';

const log = createDebug('gql');

/** While the list cannot be loaded, it is asked for again this often. */
export const BOAT_LIST_RETRY_INTERVAL_MS = 10_000;

export interface BoatList {
  /** Absent until loaded (from the cache or the server). */
  readonly boats: readonly LiveBoat[] | undefined;
  readonly loading: boolean;
  /** The last failure to reach the service, cleared by the next success. */
  readonly error: Error | undefined;
  /**
   * Asks the server for the list again. Change events edit the list only from the moment their
   * subscription stands; whatever changed between the first load and that moment (e.g. a boat's
   * first data) is read this way when it matters, before a boat is chosen.
   */
  readonly refresh: () => void;
}

export function useBoatList(retryIntervalMs: number = BOAT_LIST_RETRY_INTERVAL_MS): BoatList {
  const client = useApolloClient();
  const { data, previousData, loading, error, refetch } = useQuery(ALL_BOATS, { fetchPolicy: 'cache-and-network', notifyOnNetworkStatusChange: false });

  // A service that could not be reached is asked again until it answers.
  useEffect(() => {
    if (!error) return undefined;
    const timer = setInterval(() => refetch().catch(() => undefined), retryIntervalMs);
    return () => clearInterval(timer);
  }, [error, refetch, retryIntervalMs]);

  // Change events edit the cached list. An ended subscription is started again only once the
  // service, found unreachable since, answers the list query again.
  const [subscriptionRound, setSubscriptionRound] = useState(0);
  const [ended, setEnded] = useState(false);
  const unreachableSinceEnd = useRef(false);
  useEffect(() => {
    if (!ended) return;
    if (error) unreachableSinceEnd.current = true;
    else if (data && unreachableSinceEnd.current) {
      unreachableSinceEnd.current = false;
      setEnded(false);
      setSubscriptionRound((round) => round + 1);
    }
  }, [ended, data, error]);
  useEffect(() => {
    const subscription = client.subscribe({ query: LIVE_BOATS_CHANGED }).subscribe({
      next: ({ data: event }) => {
        if (!event?.boatsChanged) return;
        client.cache.updateQuery({ query: ALL_BOATS }, (list) => (list ? { boats: applyBoatsChanged(list.boats, event.boatsChanged) } : list));
      },
      error: (reason: unknown) => {
        log('LiveBoatsChanged ended: %s', reason instanceof Error ? reason.message : String(reason));
        setEnded(true);
      },
    });
    return () => subscription.unsubscribe();
  }, [client, subscriptionRound]);

  const refresh = useCallback(() => void refetch().catch(() => undefined), [refetch]);

  // While the service cannot be reached, the list last known (from the cache) stays on screen.
  const boats = data?.boats ?? previousData?.boats;
  return { boats, loading: loading && !boats, error, refresh };
}
