/**
 * The API's GraphQL schema: exactly what the desktop page's operations use (the boat list, its
 * change events and the server's clock).
 */
import { buildSchema, type GraphQLSchema } from 'graphql';
import { eventStream } from '../common/eventStream';
import type { BoatStore, BoatsChanged } from './boatStore';

export const API_TYPE_DEFS = /* GraphQL */ `
  type Query {
    allBoats: [Boat!]!
    currentTime: String!
  }

  type Subscription {
    boatsChanged: BoatsChanged!
  }

  type Boat {
    key: ID!
    name: String
    boatLength: Float
    gpsOffset: Float
    liveDataStatus: LiveDataStatus
  }

  type LiveDataStatus {
    websocketUrl: String
    websocketUrl2: String
    lastDataTimestamp: String
  }

  type BoatsChanged {
    createdBoats: [Boat!]!
    updatedBoats: [Boat!]!
    deletedBoats: [Boat!]!
  }
`;


export function apiSchema(store: BoatStore, now: () => number = Date.now): GraphQLSchema {
  const schema = buildSchema(API_TYPE_DEFS);
  const query = schema.getQueryType()?.getFields();
  const subscription = schema.getSubscriptionType()?.getFields();
  if (!query?.allBoats || !query.currentTime || !subscription?.boatsChanged) throw new Error('API schema incomplete');
  query.allBoats.resolve = () => store.list();
  query.currentTime.resolve = () => new Date(now()).toISOString();
  subscription.boatsChanged.subscribe = () =>
    eventStream<{ boatsChanged: BoatsChanged }>((push) => store.listen((change) => push({ boatsChanged: change })));
  return schema;
}
