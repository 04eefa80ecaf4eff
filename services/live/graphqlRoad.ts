/**
 * The older live-data road: a GraphQL subscription `liveBoatData(key)` over "graphql-transport-ws",
 * one `LiveData` answer per record of the boat, times as ISO 8601 texts.
 */
import { buildSchema, type GraphQLSchema } from 'graphql';
import { eventStream } from '../common/eventStream';
import type { LiveHub, LiveItem } from './liveHub';

export const LIVE_TYPE_DEFS = /* GraphQL */ `
  type Query {
    currentTime: String!
  }

  type Subscription {
    liveBoatData(key: ID!): LiveBoatUpdate
  }

  union LiveBoatUpdate = LiveData

  type LiveData {
    boat: Boat!
    sourceTimestamp: String
    gatewayTimestamp: String
    metricValues: [MetricValue!]!
  }

  type Boat {
    key: ID!
  }

  type MetricValue {
    metric: String!
    value: Float
  }
`;

export function liveDataAnswer(item: LiveItem) {
  return {
    __typename: 'LiveData',
    boat: { key: item.boatKey ?? item.windStationKey ?? '' },
    sourceTimestamp: new Date(item.sourceTimestamp).toISOString(),
    gatewayTimestamp: new Date(item.gatewayTimestamp).toISOString(),
    metricValues: Object.entries(item.records).map(([metric, value]) => ({ metric, value })),
  };
}


export function liveSchema(hub: LiveHub): GraphQLSchema {
  const schema = buildSchema(LIVE_TYPE_DEFS);
  const query = schema.getQueryType()?.getFields();
  const subscription = schema.getSubscriptionType()?.getFields();
  if (!query?.currentTime || !subscription?.liveBoatData) throw new Error('live schema incomplete');
  query.currentTime.resolve = () => new Date().toISOString();
  subscription.liveBoatData.subscribe = (_root, args: { key: string }) =>
    eventStream((push) => hub.listen(args.key, (item) => push({ liveBoatData: liveDataAnswer(item) })));
  return schema;
}
