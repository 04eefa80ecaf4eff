import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** One boat of the API's boat list, as the profile defines it. */
export interface OnlineBoatSettings {
  readonly key: string;
  readonly name: string;
  readonly boatLength: number;
  readonly gpsOffset: number;
  /** "live2": the current protocol (and the older road as well); "graphql": the older road only. */
  readonly road: 'live2' | 'graphql';
}

/** The deployment values of the API and live-data stand-ins (config/<profile>.json). */
export interface OnlineSettings {
  /** The identity provider whose JWKS signs the access tokens. */
  readonly issuer: string;
  /** The audience the access tokens must carry (the API resource). */
  readonly audience: string;
  readonly apiPort: number;
  /** Path of the GraphQL HTTP endpoint, from `graphqlUrl`. */
  readonly graphqlPath: string;
  /** Path of the GraphQL WebSocket endpoint, from `graphqlWsUrl`. */
  readonly graphqlWsPath: string;
  readonly livePort: number;
  readonly liveIngestPort: number;
  /** Address of the current live-data protocol (`liveDataWsUrl`), given to boats as `websocketUrl2`. */
  readonly liveDataWsUrl: string;
  /** Address of the older GraphQL live-data road (`liveDataGraphqlWsUrl`), given as `websocketUrl`. */
  readonly liveDataGraphqlWsUrl: string;
  readonly boats: readonly OnlineBoatSettings[];
}

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function text(value: unknown, key: string): string {
  if (typeof value !== 'string' || value === '') throw new Error(`settings: '${key}' must be a text`);
  return value;
}

function port(value: unknown, key: string): number {
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 0 || value > 65535) {
    throw new Error(`settings: '${key}' must be a port number`);
  }
  return value;
}

function finite(value: unknown, key: string): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) throw new Error(`settings: '${key}' must be a number`);
  return value;
}

function boat(value: unknown, index: number): OnlineBoatSettings {
  const where = `onlineBoats[${index}]`;
  if (typeof value !== 'object' || value === null) throw new Error(`settings: '${where}' must be an object`);
  const entry = value as Record<string, unknown>;
  const key = text(entry.key, `${where}.key`);
  if (!/^Boat_[\w-]+$/.test(key) || key.startsWith('Boat_OFFLINE_')) {
    throw new Error(`settings: '${where}.key' must be "Boat_" and an identifier`);
  }
  const road = entry.road ?? 'live2';
  if (road !== 'live2' && road !== 'graphql') throw new Error(`settings: '${where}.road' must be "live2" or "graphql"`);
  return {
    key,
    name: text(entry.name, `${where}.name`),
    boatLength: finite(entry.boatLength, `${where}.boatLength`),
    gpsOffset: finite(entry.gpsOffset, `${where}.gpsOffset`),
    road,
  };
}

/** Reads config/<profile>.json (profile from VEYRA_PROFILE, default "local") or an explicit file. */
export function loadOnlineSettings(file?: string): OnlineSettings {
  const profile = process.env.VEYRA_PROFILE ?? 'local';
  if (file === undefined && !/^[a-z0-9-]+$/.test(profile)) throw new Error(`invalid profile name: ${profile}`);
  const path = file ?? resolve(repoRoot, 'config', `${profile}.json`);
  const json = JSON.parse(readFileSync(path, 'utf8')) as Record<string, unknown>;
  const local = (json.localServices ?? {}) as Record<string, unknown>;
  const boats = json.onlineBoats ?? [];
  if (!Array.isArray(boats)) throw new Error("settings: 'onlineBoats' must be a list");
  return {
    issuer: text(json.oidcIssuer, 'oidcIssuer'),
    audience: text(json.apiResource, 'apiResource'),
    apiPort: port(local.apiPort, 'localServices.apiPort'),
    graphqlPath: new URL(text(json.graphqlUrl, 'graphqlUrl')).pathname,
    graphqlWsPath: new URL(text(json.graphqlWsUrl, 'graphqlWsUrl')).pathname,
    livePort: port(local.liveDataPort, 'localServices.liveDataPort'),
    liveIngestPort: port(local.liveDataIngestPort, 'localServices.liveDataIngestPort'),
    liveDataWsUrl: text(json.liveDataWsUrl, 'liveDataWsUrl'),
    liveDataGraphqlWsUrl: text(json.liveDataGraphqlWsUrl, 'liveDataGraphqlWsUrl'),
    boats: boats.map(boat),
  };
}
