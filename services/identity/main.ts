/**
 * The local identity provider: `npx tsx services/identity/main.ts [--port N]
 * [--access-token-ttl S] [--id-token-ttl S] [--refresh-token-ttl S] [--token-delay-ms MS]
 * [--exit-with-stdin] [--config FILE]`. Environment fallbacks: IDENTITY_PORT, IDENTITY_ACCESS_TOKEN_TTL,
 * IDENTITY_ID_TOKEN_TTL, IDENTITY_REFRESH_TOKEN_TTL.
 * Port 0 picks a free port; the first line on stdout names the issuer it serves.
 */
import { parseArgs } from 'node:util';
import { closeOnExit } from '../common/lifetime';
import { startIdentityServer } from './provider';
import { loadSettings } from './settings';

function seconds(value: string | undefined, fallback: number, name: string): number {
  if (value === undefined) return fallback;
  const n = Number(value);
  if (!Number.isInteger(n) || n <= 0) throw new Error(`${name} must be a positive number of seconds`);
  return n;
}

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    config: { type: 'string' },
    'access-token-ttl': { type: 'string' },
    'id-token-ttl': { type: 'string' },
    'refresh-token-ttl': { type: 'string' },
    'token-delay-ms': { type: 'string' },
    // Ends the provider when its standard input closes: a test fixture that dies cannot leave it behind.
    'exit-with-stdin': { type: 'boolean' },
  },
});

const settings = loadSettings(values.config);
const env = process.env;
const portText = values.port ?? env.IDENTITY_PORT;
const port = portText === undefined ? settings.port : Number(portText);
if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error('--port must be 0..65535');

const server = await startIdentityServer(settings, port, {
  accessToken: seconds(values['access-token-ttl'] ?? env.IDENTITY_ACCESS_TOKEN_TTL, 3600, '--access-token-ttl'),
  idToken: seconds(values['id-token-ttl'] ?? env.IDENTITY_ID_TOKEN_TTL, 3600, '--id-token-ttl'),
  refreshToken: seconds(values['refresh-token-ttl'] ?? env.IDENTITY_REFRESH_TOKEN_TTL, 14 * 24 * 3600, '--refresh-token-ttl'),
}, { tokenDelayMs: values['token-delay-ms'] === undefined ? 0 : seconds(values['token-delay-ms'], 0, '--token-delay-ms') });
process.stdout.write(`identity: listening on ${server.issuer}\n`);

closeOnExit(() => server.close(), values['exit-with-stdin'] === true);
