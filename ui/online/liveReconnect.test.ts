// The online road across lost connections, end to end in one process: the real live-data service
// (and identity provider for its token check), the page's subscriptions, router and time-series
// holder. Every record the service held reaches the series exactly once, whether the service
// restarted (its history gone) or only the connection dropped (its history resent in full).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { startIdentityFixture, type IdentityFixture } from '../../services/common/testing';
import { startLiveServer, type LiveServer } from '../../services/live/server';
import { TimeSeriesHolder } from '../data/timeSeriesHolder';
import { LiveSourceRouter } from '../main/liveSourceRouter';
import type { WebSocketClass } from './filteringWebSocket';
import { Live2WebSocket } from './live2WebSocket';
import { groupLiveDataMessage } from './liveDataSubscriptions';

const BOAT = 'Boat_reconnect';

async function waitUntil(condition: () => boolean, what: string, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('the online road across lost connections', { timeout: 60_000 }, () => {
  let identity: IdentityFixture;
  let server: LiveServer;
  const start = (port: number) =>
    startLiveServer({ port, ingestPort: 0, live2Path: '/live', graphqlPath: '/graphql', checker: identity.checker, log: () => undefined });

  beforeAll(async () => {
    identity = await startIdentityFixture();
    server = await start(0);
  }, 60_000);
  afterAll(async () => {
    await server?.close();
    await identity?.close();
  });

  it('keeps every row the service held, once, across a service restart and a dropped connection', async () => {
    const authorization = await identity.authorization();
    let delivered = 0;
    const holder = new TimeSeriesHolder({ updateIntervalMs: 50, maximumHistoryMs: 3_600_000 });
    holder.setEntityKeys([BOAT]);
    const router = new LiveSourceRouter({ appendRecords: holder.appendRecords, getDefaultPreferredSource: () => 'udp' });
    const client = new Live2WebSocket(`ws://127.0.0.1:${server.port}/live`, {
      webSocketImpl: WebSocket as unknown as WebSocketClass,
      getAuthorizationHeader: async () => authorization,
      onDataReceived: (message) => {
        for (const [key, items] of groupLiveDataMessage(message, Date.now())) {
          delivered += items.length;
          router.handleOnlineRecords(key, items);
        }
      },
    });

    // One record every 20 ms into whichever service runs, each with a time of its own.
    const base = Date.now() - 60_000;
    const held: number[] = [];
    let feeding = true;
    const feed = setInterval(() => {
      if (!feeding) return;
      const sourceTimestamp = base + held.length * 10;
      held.push(sourceTimestamp);
      server.hub.publish({ boatKey: BOAT, sourceTimestamp, gatewayTimestamp: Date.now(), records: { SOG: held.length } });
    }, 20);
    const rows = () => {
      holder.processPending();
      const series = holder.getSnapshot().seriesByKey.get(BOAT);
      return series ? Array.from({ length: series.length }, (_, i) => series.getIndexValue(i)) : [];
    };
    const caughtUp = (what: string) => waitUntil(() => rows().length >= held.length && rows().at(-1) === held.at(-1), what);

    try {
      await client.subscribe({ boatKeys: [BOAT], resendDataHistory: true });
      await caughtUp('the first records');

      // The service restarts: what it took before stays, what it takes after its restart (also
      // while the client still waits to reconnect) arrives with the resent history.
      feeding = false;
      const port = server.port;
      await server.close();
      // Down long enough that the client's first attempt fails and it waits for its next one.
      await new Promise((resolve) => setTimeout(resolve, 300));
      server = await start(port);
      feeding = true;
      const restartedAt = held.length;
      const deliveredAtRestart = delivered;
      await waitUntil(() => delivered > deliveredAtRestart, 'data after the restart');
      // The client came back on its retry schedule, well after the service took new records.
      expect(held.length - restartedAt).toBeGreaterThan(20);
      await caughtUp('the records after the restart');

      // Only the connection drops: the service's whole history comes again and must not double any row.
      const before = delivered;
      const history = held.length - restartedAt;
      client.reconnect();
      await waitUntil(() => delivered - before >= history, 'the resent history');
      feeding = false;
      await caughtUp('the last records');
      expect(rows()).toEqual(held);
    } finally {
      clearInterval(feed);
      client.close();
    }
  });
});
