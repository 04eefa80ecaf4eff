/**
 * The local API stand-in: `npx tsx services/api/main.ts [--port N] [--config FILE] [--exit-with-stdin]`.
 * Port 0 picks a free port; the first line on stdout names the address it serves.
 */
import { parseArgs } from 'node:util';
import { accessTokenChecker } from '../common/accessToken';
import { logger } from '../common/http';
import { closeOnExit } from '../common/lifetime';
import { loadOnlineSettings } from '../common/settings';
import { boatsFromSettings } from './boatStore';
import { startApiServer } from './server';

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    config: { type: 'string' },
    // Ends the service when its standard input closes: a test fixture that dies cannot leave it behind.
    'exit-with-stdin': { type: 'boolean' },
  },
});

const settings = loadOnlineSettings(values.config);
const port = values.port === undefined ? settings.apiPort : Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error('--port must be 0..65535');
const log = logger('api');

const server = await startApiServer({
  port,
  graphqlPath: settings.graphqlPath,
  graphqlWsPath: settings.graphqlWsPath,
  checker: accessTokenChecker(settings.issuer, settings.audience),
  boats: boatsFromSettings(settings.boats, settings),
  liveStatusUrl: `http://127.0.0.1:${settings.livePort}/status`,
  log,
});
log(`listening on http://127.0.0.1:${server.port}${settings.graphqlPath} and ws://127.0.0.1:${server.port}${settings.graphqlWsPath}`);

closeOnExit(() => server.close(), values['exit-with-stdin'] === true);
