// @vitest-environment jsdom
// The boat list against a real GraphQL API on loopback (HTTP queries, WebSocket change events).
import { ApolloProvider } from '@apollo/client/react';
import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { makeApiClient } from '../online/apiClient';
import type { WebSocketClass } from '../online/filteringWebSocket';
import { ALL_BOATS, applyBoatsChanged, type LiveBoat } from '../online/operations';
import { startTestApiServer, type TestApiServer } from '../online/testApiServer';
import { useBoatList, type BoatList } from './useBoatList';

const boat = (key: string, name: string, lastDataTimestamp: string | null = null): LiveBoat => ({
  __typename: 'Boat',
  key,
  name,
  boatLength: 10,
  gpsOffset: 0.5,
  liveDataStatus: { __typename: 'LiveDataStatus', websocketUrl: null, websocketUrl2: null, lastDataTimestamp },
} as LiveBoat);

describe('applyBoatsChanged', () => {
  it.each([
    ['created boats are appended', [boat('Boat_a', 'A')], { createdBoats: [boat('Boat_b', 'B')] }, ['A', 'B']],
    ['updated boats move to the end with their new fields', [boat('Boat_a', 'A'), boat('Boat_b', 'B')], { updatedBoats: [boat('Boat_a', 'A2')] }, ['B', 'A2']],
    ['deleted boats leave', [boat('Boat_a', 'A'), boat('Boat_b', 'B')], { deletedBoats: [{ key: 'Boat_a' }] }, ['B']],
    ['updated before created, each once', [boat('Boat_a', 'A')], { createdBoats: [boat('Boat_c', 'C')], updatedBoats: [boat('Boat_a', 'A2')], deletedBoats: [{ key: 'Boat_c' }] }, ['A2', 'C']],
    ['an update of an unknown boat adds it', [], { updatedBoats: [boat('Boat_x', 'X')] }, ['X']],
  ])('%s', (_, list, change, names) => {
    expect(applyBoatsChanged(list, change).map((b) => b.name)).toEqual(names);
  });
});

let server: TestApiServer | undefined;
afterEach(async () => {
  cleanup();
  await server?.stop();
  server = undefined;
});

function Probe({ onList, retryIntervalMs }: { onList: (list: BoatList) => void; retryIntervalMs?: number }) {
  onList(useBoatList(retryIntervalMs));
  return null;
}

function renderList(httpEndpoint: string, websocketEndpoint: string, cached?: LiveBoat[], retryIntervalMs?: number) {
  const { client } = makeApiClient({ httpEndpoint, websocketEndpoint, webSocket: { webSocketImpl: WebSocket as unknown as WebSocketClass } });
  if (cached) client.writeQuery({ query: ALL_BOATS, data: { boats: cached } });
  const seen: BoatList[] = [];
  render(
    <ApolloProvider client={client}>
      <Probe onList={(list) => seen.push(list)} retryIntervalMs={retryIntervalMs} />
    </ApolloProvider>,
  );
  const names = () => seen.at(-1)?.boats?.map((b) => b.name);
  return { client, seen, names };
}

describe('useBoatList', () => {
  it('shows the cached list at once, then the server list, then applies change events', async () => {
    server = await startTestApiServer();
    server.boats = [boat('Boat_a', 'Alpha'), boat('Boat_b', 'Bravo')];
    const view = renderList(server.httpEndpoint, server.websocketEndpoint, [boat('Boat_old', 'Old')]);
    expect(view.seen[0]?.boats?.map((b) => b.name)).toEqual(['Old']);
    await waitFor(() => expect(view.names()).toEqual(['Alpha', 'Bravo']));

    await server.subscribers(1);
    server.publish({ createdBoats: [boat('Boat_c', 'Charlie')], updatedBoats: [boat('Boat_a', 'Alpha 2')], deletedBoats: [{ key: 'Boat_b' }] });
    await waitFor(() => expect(view.names()).toEqual(['Alpha 2', 'Charlie']));
    expect(view.seen.at(-1)?.error).toBeUndefined();
  });

  it('keeps the cached list with the error while the service is down, and loads it by itself when it comes back', async () => {
    server = await startTestApiServer();
    const { httpEndpoint, websocketEndpoint } = server;
    const port = Number(new URL(httpEndpoint).port);
    await server.stop();
    server = undefined;
    const view = renderList(httpEndpoint, websocketEndpoint, [boat('Boat_old', 'Old')], 200);
    await waitFor(() => expect(view.seen.at(-1)?.error).toBeDefined());
    expect(view.names()).toEqual(['Old']);

    // The service returns on the same port.
    server = await startTestApiServer(port);
    server.boats = [boat('Boat_new', 'New')];
    await waitFor(() => expect(view.names()).toEqual(['New']), { timeout: 5000 });
    expect(view.seen.at(-1)?.error).toBeUndefined();
  });

  it('reads the list again on refresh, with what changed while no change event reached it', async () => {
    server = await startTestApiServer();
    server.boats = [boat('Boat_a', 'Alpha')];
    const view = renderList(server.httpEndpoint, server.websocketEndpoint);
    await waitFor(() => expect(view.names()).toEqual(['Alpha']));
    const lastData = () => view.seen.at(-1)?.boats?.[0]?.liveDataStatus?.lastDataTimestamp;
    expect(lastData()).toBeNull();

    // The boat's first data, announced before anyone listened: only a new read shows it.
    server.boats = [boat('Boat_a', 'Alpha', '2026-12-16T08:00:00.000Z')];
    view.seen.at(-1)?.refresh();
    await waitFor(() => expect(lastData()).toBe('2026-12-16T08:00:00.000Z'));
  });
});
