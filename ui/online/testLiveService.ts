// The real identity provider and live-data service for the page's tests, in a worker thread of
// their own: tests in the jsdom environment replace the typed-array classes that the token code
// checks against, so the services run in a realm of plain Node.
//
//   const live = await startTestLiveService();   // live.port, live.authorization
//   live.publish(item);                          // straight into the service's hub
//   await live.restart();                        // closed and started again on the same port
//   await live.stop();

import { join } from 'node:path';
import { Worker } from 'node:worker_threads';
import type { LiveItem } from '../../services/live/liveHub';

export interface TestLiveService {
  readonly port: number;
  /** "Bearer <JWT>" of the demo account. */
  readonly authorization: string;
  publish(item: LiveItem): void;
  /** Closes the service (its history goes with it) and starts it again on the same port. */
  restart(): Promise<void>;
  stop(): Promise<void>;
}

type Reply = { readonly type: 'ready'; readonly port: number; readonly authorization: string } | { readonly type: 'restarted' } | { readonly type: 'stopped' };

export async function startTestLiveService(): Promise<TestLiveService> {
  // The worker loads the TypeScript sources through tsx, as the services' own start does.
  const entry = JSON.stringify(join(import.meta.dirname, 'testLiveServiceWorker.ts'));
  const worker = new Worker(`import('tsx/esm/api').then(({ tsImport }) => tsImport(${entry}, ${JSON.stringify(import.meta.url)}))`, { eval: true });
  const next = (type: Reply['type']) =>
    new Promise<Reply>((resolve, reject) => {
      const onMessage = (reply: Reply) => {
        if (reply.type !== type) return;
        worker.off('message', onMessage);
        worker.off('error', reject);
        resolve(reply);
      };
      worker.on('message', onMessage);
      worker.once('error', reject);
    });
  const ready = (await next('ready')) as Extract<Reply, { type: 'ready' }>;
  return {
    port: ready.port,
    authorization: ready.authorization,
    publish: (item) => worker.postMessage({ type: 'publish', item }),
    async restart() {
      worker.postMessage({ type: 'restart' });
      await next('restarted');
    },
    async stop() {
      worker.postMessage({ type: 'stop' });
      await next('stopped');
      await worker.terminate();
    },
  };
}
