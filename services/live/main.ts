/**
 * The local live-data stand-in: `npx tsx services/live/main.ts [--port N] [--ingest-port N]
 * [--config FILE] [--exit-with-stdin]`. Port 0 picks a free port; the first line on stdout names
 * the addresses it serves.
 */
import { parseArgs } from 'node:util';
import { accessTokenChecker } from '../common/accessToken';
import { logger } from '../common/http';
import { closeOnExit } from '../common/lifetime';
import { loadOnlineSettings } from '../common/settings';
import { startLiveServer } from './server';

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    'ingest-port': { type: 'string' },
    config: { type: 'string' },
    // Ends the service when its standard input closes: a test fixture that dies cannot leave it behind.
    'exit-with-stdin': { type: 'boolean' },
  },
});

function portOption(text: string | undefined, fallback: number, name: string): number {
  const port = text === undefined ? fallback : Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`${name} must be 0..65535`);
  return port;
}

const settings = loadOnlineSettings(values.config);
const log = logger('live');
const server = await startLiveServer({
  port: portOption(values.port, settings.livePort, '--port'),
  ingestPort: portOption(values['ingest-port'], settings.liveIngestPort, '--ingest-port'),
  live2Path: new URL(settings.liveDataWsUrl).pathname,
  graphqlPath: new URL(settings.liveDataGraphqlWsUrl).pathname,
  checker: accessTokenChecker(settings.issuer, settings.audience),
  log,
});
log(`listening on ws://127.0.0.1:${server.port} (veyra-live-2 and GraphQL), ingest udp://127.0.0.1:${server.ingestPort}`);

closeOnExit(() => server.close(), values['exit-with-stdin'] === true);
