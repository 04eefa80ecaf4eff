// The GraphQL operations of this application, field by field. Times are ISO 8601 texts.

import { gql, type TypedDocumentNode } from '@apollo/client/core';

export interface LiveDataStatus {
  readonly websocketUrl?: string | null;
  readonly websocketUrl2?: string | null;
  readonly lastDataTimestamp?: string | null;
}

/** A boat of the account's boat list (fragment `liveBoatData`). */
export interface LiveBoat {
  readonly key: string;
  readonly name?: string | null;
  readonly boatLength?: number | null;
  readonly gpsOffset?: number | null;
  readonly liveDataStatus?: LiveDataStatus | null;
}

export const LIVE_BOAT_DATA_FRAGMENT = gql`
  fragment liveBoatData on Boat {
    key
    name
    boatLength
    gpsOffset
    liveDataStatus {
      websocketUrl
      websocketUrl2
      lastDataTimestamp
    }
  }
`;

export interface AllBoatsData {
  readonly boats: readonly LiveBoat[];
}

export const ALL_BOATS: TypedDocumentNode<AllBoatsData> = gql`
  query AllBoats {
    boats: allBoats {
      ...liveBoatData
    }
  }
  ${LIVE_BOAT_DATA_FRAGMENT}
`;

export interface BoatsChanged {
  readonly createdBoats?: readonly LiveBoat[] | null;
  readonly updatedBoats?: readonly LiveBoat[] | null;
  readonly deletedBoats?: readonly { readonly key: string }[] | null;
}

export interface LiveBoatsChangedData {
  readonly boatsChanged: BoatsChanged;
}

export const LIVE_BOATS_CHANGED: TypedDocumentNode<LiveBoatsChangedData> = gql`
  subscription LiveBoatsChanged {
    boatsChanged {
      createdBoats {
        ...liveBoatData
      }
      updatedBoats {
        ...liveBoatData
      }
      deletedBoats {
        key
      }
    }
  }
  ${LIVE_BOAT_DATA_FRAGMENT}
`;

export interface LiveBoatDataUpdate {
  readonly __typename?: string;
  readonly boat?: { readonly key: string } | null;
  readonly sourceTimestamp?: string | null;
  readonly gatewayTimestamp?: string | null;
  readonly metricValues?: readonly { readonly metric: string; readonly value?: number | null }[] | null;
}

export interface LiveBoatDataData {
  readonly liveBoatData?: LiveBoatDataUpdate | null;
}

export const LIVE_BOAT_DATA: TypedDocumentNode<LiveBoatDataData, { key: string }> = gql`
  subscription LiveBoatData($key: ID!) {
    liveBoatData(key: $key) {
      ... on LiveData {
        boat {
          key
        }
        sourceTimestamp
        gatewayTimestamp
        metricValues {
          metric
          value
        }
      }
    }
  }
`;

export interface CurrentTimeData {
  readonly currentTime: string;
}

export const CURRENT_TIME: TypedDocumentNode<CurrentTimeData> = gql`
  query CurrentTime {
    currentTime
  }
`;

/** The boat list after a `LiveBoatsChanged` event: every boat named in it leaves, then updated, then created boats are appended. */
export function applyBoatsChanged(boats: readonly LiveBoat[], change: BoatsChanged): LiveBoat[] {
  const created = change.createdBoats ?? [];
  const updated = change.updatedBoats ?? [];
  const named = new Set([...created, ...updated, ...(change.deletedBoats ?? [])].map((boat) => boat.key));
  return [...boats.filter((boat) => !named.has(boat.key)), ...updated, ...created];
}
