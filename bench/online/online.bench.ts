// The online road outside the window: the real identity provider, API and live-data service (on
// free ports, in this process) and the page's own clients in Node: the live-data client
// (Live2WebSocket) feeding the page's time-series holder, and the API client over its request
// chain. Prints:
//   1. records/s from the live-data service into the holder, per offered ingest rate;
//   2. time from a live-data service restart to records flowing into the holder again;
//   3. added latency of the request chain per query (CurrentTime through the Apollo client and the
//      chain, against a plain fetch of the same query with the same header), median and p90.
// Run: npx vitest run --config bench/online/vitest.config.ts   (through Vite, which loads the page's
//   API client as the page build does; the figures are printed, nothing is asserted)
// Options: RATES (records/s offered, comma list, default 100,1000,5000,20000), SECONDS per rate
//   (default 4), QUERIES (default 200).
import { createSocket } from 'node:dgram';
import { loadavg } from 'node:os';
import { it } from 'vitest';
import WebSocket from 'ws';
import { accessTokenChecker } from '../../services/common/accessToken';
import { startApiServer } from '../../services/api/server';
import { demoLogin } from '../../services/identity/demoLogin';
import { startIdentityServer } from '../../services/identity/provider';
import { loadSettings } from '../../services/identity/settings';
import { startLiveServer, type LiveServer } from '../../services/live/server';
import { TimeSeriesHolder } from '../../ui/data/timeSeriesHolder';
import type { TimestampRecords } from '../../ui/data/timeSeries';
import { makeApiClient } from '../../ui/online/apiClient';
import { Live2WebSocket } from '../../ui/online/live2WebSocket';
import { CURRENT_TIME } from '../../ui/online/operations';
import { reportFigure } from '../lib/figures';

const rates = (process.env.RATES ?? '100,1000,5000,20000').split(',').map(Number).filter((r) => r > 0);
const seconds = Number(process.env.SECONDS ?? 4);
const queries = Number(process.env.QUERIES ?? 200);
const BOAT = 'Boat_bench';

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const quiet = () => undefined;

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
}

it('prints the online road figures', async () => {
  const settings = loadSettings();
  const identity = await startIdentityServer(settings, 0, { accessToken: 3600, idToken: 3600, refreshToken: 3600 });
  const checker = accessTokenChecker(identity.issuer, settings.apiResource);
  const authorization = `Bearer ${(await demoLogin(identity.issuer, settings)).accessToken}`;

  const liveOptions = { port: 0, ingestPort: 0, live2Path: '/live', graphqlPath: '/graphql', checker, log: quiet };
  let live: LiveServer = await startLiveServer(liveOptions);
  const livePort = live.port;
  const ingestPort = live.ingestPort;

  // The page's holder, with its redraw cadence of the main screen (update interval 500 ms).
  const holder = new TimeSeriesHolder({ updateIntervalMs: 500, rerenderIntervalMs: 1000, maximumHistoryMs: 3_600_000 });
  holder.setEntityKeys([BOAT]);
  let delivered = 0;
  const client = new Live2WebSocket(`ws://127.0.0.1:${livePort}/live`, {
    getAuthorizationHeader: async () => authorization,
    webSocketImpl: WebSocket as never,
    onDataReceived: (message) => {
      const receivedTimestamp = Date.now();
      const records: TimestampRecords[] = message.datas.map((item) => ({
        sourceTimestamp: item.sourceTimestamp,
        gatewayTimestamp: item.gatewayTimestamp,
        receivedTimestamp,
        records: item.records ?? {},
      }));
      delivered += records.length;
      holder.appendRecords(BOAT, records);
    },
  });
  await client.subscribe({ boatKeys: [BOAT], resendDataHistory: false });

  const sender = createSocket('udp4');
  let sequence = Date.now();
  function ingest(count: number): void {
    for (let i = 0; i < count; i += 1) {
      sequence += 1;
      const text = JSON.stringify({ boatKey: BOAT, sourceTimestamp: sequence, records: { BoatSpeed: 6.5, TWS: 12.1, TWA: -41, Heading: 212 } });
      sender.send(text, ingestPort, '127.0.0.1');
    }
  }

  /** Offers `rate` records per second for `ms`, in 10 ms steps; resolves with the records offered. */
  async function offer(rate: number, ms: number): Promise<number> {
    const start = Date.now();
    let offered = 0;
    while (Date.now() - start < ms) {
      const due = Math.floor(((Date.now() - start) / 1000) * rate);
      if (due > offered) {
        ingest(due - offered);
        offered = due;
      }
      await delay(10);
    }
    return offered;
  }

  const rows = () => holder.getSnapshot().seriesByKey.get(BOAT)?.length ?? 0;

  console.log(`online bench: load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log('1. records/s from the live-data service into the holder');
  for (const rate of rates) {
    const rowsBefore = rows();
    const deliveredBefore = delivered;
    const receivedBefore = live.hub.receivedCount();
    const started = Date.now();
    const offered = await offer(rate, seconds * 1000);
    await delay(800); // the holder's update interval, and what is still on the way
    const elapsed = (Date.now() - started) / 1000;
    const accepted = live.hub.receivedCount() - receivedBefore;
    reportFigure('online', { name: `records/s into the holder, ${rate}/s offered`, value: (rows() - rowsBefore) / elapsed, unit: '/s' });
    console.log(
      `   offered ${rate}/s: service took ${(accepted / elapsed).toFixed(0)}/s (${offered - accepted} lost at the ingest), ` +
        `client got ${((delivered - deliveredBefore) / elapsed).toFixed(0)}/s, holder rows +${rows() - rowsBefore} ` +
        `(${((rows() - rowsBefore) / elapsed).toFixed(0)}/s)`,
    );
  }

  console.log('2. live-data service restart -> records in the holder again');
  for (let round = 0; round < 3; round += 1) {
    await live.close();
    const downAt = Date.now();
    await delay(500);
    live = await startLiveServer({ ...liveOptions, port: livePort, ingestPort });
    const upAt = Date.now();
    const rowsAtRestart = rows();
    const deliveredAtRestart = delivered;
    let flowingAt: number | undefined;
    while (Date.now() - upAt < 30_000) {
      ingest(5);
      await delay(20);
      if (delivered > deliveredAtRestart) {
        flowingAt = Date.now();
        break;
      }
    }
    await delay(600);
    reportFigure('online', { name: `live-data service restart -> first record again, round ${round + 1}`, value: flowingAt === undefined ? Number.NaN : flowingAt - upAt, unit: 'ms' });
    console.log(
      flowingAt === undefined
        ? '   no records within 30 s of the restart'
        : `   down ${upAt - downAt} ms; restart -> first record at the client ${flowingAt - upAt} ms ` +
            `(from going down ${flowingAt - downAt} ms); holder rows +${rows() - rowsAtRestart}`,
    );
  }

  console.log('3. added latency of the request chain per query');
  const api = await startApiServer({ port: 0, graphqlPath: '/graphql', graphqlWsPath: '/ws', checker, boats: [], log: quiet });
  const endpoint = `http://127.0.0.1:${api.port}/graphql`;
  const { client: apollo } = makeApiClient({
    httpEndpoint: endpoint,
    authenticationController: {
      getAuthorizationHeader: async () => authorization,
      isSignedIn: () => true,
      reportUnauthorized: () => undefined,
      getUpdatedState: async () => undefined,
      getCurrentUserClaims: () => ({ sub: 'demo-sailor' }),
      addStateChangeCallback: () => undefined,
    },
  });
  const body = JSON.stringify({ operationName: 'CurrentTime', query: 'query CurrentTime { currentTime }', variables: {} });
  const plain: number[] = [];
  const chained: number[] = [];
  for (let i = 0; i < queries + 20; i += 1) {
    const a = performance.now();
    const response = await fetch(endpoint, { method: 'POST', headers: { 'content-type': 'application/json', authorization }, body });
    await response.json();
    const b = performance.now();
    await apollo.query({ query: CURRENT_TIME, fetchPolicy: 'network-only' });
    const c = performance.now();
    if (i >= 20) {
      plain.push(b - a);
      chained.push(c - b);
    }
  }
  const added = chained.map((value, i) => value - (plain[i] ?? 0));
  reportFigure('online', { name: 'time the request chain adds per query, median', value: percentile(added, 50), unit: 'ms' });
  console.log(
    `   ${queries} queries: plain fetch median ${percentile(plain, 50).toFixed(2)} ms, through the chain median ` +
      `${percentile(chained, 50).toFixed(2)} ms; added median ${percentile(added, 50).toFixed(2)} ms, p90 ${percentile(added, 90).toFixed(2)} ms`,
  );

  client.close();
  holder.dispose();
  sender.close();
  await api.close();
  await live.close();
  await identity.close();
});
