import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { streamingAuthorization, type StreamingAuthorizationSource } from '../auth/authenticationController';
import { makeApiClient } from './apiClient';
import type { ApiAuthentication } from './apiLink';
import { shouldUseLiveData2, type LiveObject } from './live2WebSocket';
import { groupLiveDataMessage, LiveData2Subscriptions, LiveDataGraphQLSubscriptions, recordFromLiveBoatData, type OnlineDataItem } from './liveDataSubscriptions';

/** What the online roads deliver per boat key: current-protocol items, or older-protocol records in the same shape. */
export type OnlineDelivery = readonly OnlineDataItem[];

export type LiveDataController = ApiAuthentication & StreamingAuthorizationSource;

/** A text that changes exactly when the keys or live-data addresses of the list change. */
function liveObjectsSignature(objects: readonly LiveObject[]): string {
  return JSON.stringify(objects.map((o) => [o.key, o.liveDataStatus?.websocketUrl ?? null, o.liveDataStatus?.websocketUrl2 ?? null]));
}

/**
 * Follows the boats on both online roads for as long as the view is shown and hands every delivery
 * to `appendRecords` under the boat's key.
 */
export function useBoatsLiveData(
  boats: readonly LiveObject[],
  appendRecords: (boatKey: string, records: OnlineDelivery) => void,
  authenticationController: LiveDataController,
): void {
  const appendRef = useRef(appendRecords);
  const boatsRef = useRef(boats);
  useLayoutEffect(() => {
    appendRef.current = appendRecords;
    boatsRef.current = boats;
  });
  const [roads, setRoads] = useState<{ current: LiveData2Subscriptions; older: LiveDataGraphQLSubscriptions }>();

  useEffect(() => {
    const current = new LiveData2Subscriptions(
      (message) => {
        const now = Date.now();
        for (const [key, items] of groupLiveDataMessage(message, now)) appendRef.current(key, items);
      },
      { getAuthorizationHeader: () => streamingAuthorization(authenticationController) },
    );
    const older = new LiveDataGraphQLSubscriptions(
      (websocketEndpoint) => makeApiClient({ websocketEndpoint, authenticationController }),
      (data, object) => {
        const record = recordFromLiveBoatData(data, Date.now());
        if (record) appendRef.current(object.key, [record]);
      },
    );
    setRoads({ current, older });
    return () => {
      current.close();
      older.close();
    };
  }, [authenticationController]);

  const signature = liveObjectsSignature(boats);
  useEffect(() => {
    if (!roads) return;
    const objects = boatsRef.current;
    roads.current.update(objects.filter(shouldUseLiveData2));
    roads.older.update(objects.filter((object) => !shouldUseLiveData2(object)));
  }, [roads, signature]);
}
