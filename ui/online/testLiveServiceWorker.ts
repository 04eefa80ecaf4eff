// Worker side of testLiveService.ts.

import { parentPort } from 'node:worker_threads';
import { startIdentityFixture } from '../../services/common/testing';
import type { LiveItem } from '../../services/live/liveHub';
import { startLiveServer, type LiveServer } from '../../services/live/server';

type Request = { readonly type: 'publish'; readonly item: LiveItem } | { readonly type: 'restart' } | { readonly type: 'stop' };

const port = parentPort;
if (!port) throw new Error('testLiveServiceWorker runs in a worker thread');
const identity = await startIdentityFixture();
const authorization = await identity.authorization();
const start = (livePort: number) =>
  startLiveServer({ port: livePort, ingestPort: 0, live2Path: '/live', graphqlPath: '/graphql', checker: identity.checker, log: () => undefined });
let server: LiveServer = await start(0);
port.on('message', (request: Request) => {
  if (request.type === 'publish') server.hub.publish(request.item);
  else if (request.type === 'restart') {
    void server
      .close()
      .then(() => start(server.port))
      .then((started) => {
        server = started;
        port.postMessage({ type: 'restarted' });
      });
  } else {
    void Promise.all([server.close(), identity.close()]).then(() => port.postMessage({ type: 'stopped' }));
  }
});
port.postMessage({ type: 'ready', port: server.port, authorization });
