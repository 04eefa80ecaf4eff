import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The deployment values the local identity provider and its test browser need. */
export interface IdentitySettings {
  readonly clientId: string;
  readonly apiResource: string;
  readonly port: number;
  readonly account: {
    readonly email: string;
    readonly password: string;
    readonly name: string;
  };
}

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function text(value: unknown, key: string): string {
  if (typeof value !== 'string') throw new Error(`settings: '${key}' must be a text`);
  return value;
}

/** Reads config/<profile>.json (profile from VEYRA_PROFILE, default "local") or an explicit file. */
export function loadSettings(file?: string): IdentitySettings {
  const path = file ?? resolve(repoRoot, 'config', `${process.env.VEYRA_PROFILE ?? 'local'}.json`);
  const json = JSON.parse(readFileSync(path, 'utf8')) as Record<string, unknown>;
  const local = (json.localServices ?? {}) as Record<string, unknown>;
  const port = local.identityPort;
  if (typeof port !== 'number' || !Number.isInteger(port)) {
    throw new Error("settings: 'localServices.identityPort' must be an integer");
  }
  return {
    clientId: text(json.oidcClientId, 'oidcClientId'),
    apiResource: text(json.apiResource, 'apiResource'),
    port,
    account: {
      email: text(local.demoAccountEmail, 'localServices.demoAccountEmail'),
      password: text(local.demoAccountPassword, 'localServices.demoAccountPassword'),
      name: text(local.demoAccountName, 'localServices.demoAccountName'),
    },
  };
}
