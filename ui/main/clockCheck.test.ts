import { afterEach, describe, expect, it } from 'vitest';
import { makeApiClient } from '../online/apiClient';
import { startTestApiServer, type TestApiServer } from '../online/testApiServer';
import { checkClock, clockOffset, clockOffsetWarning } from './clockCheck';

const T = Date.UTC(2026, 11, 15, 21, 0, 0);

describe('clockOffsetWarning', () => {
  it('measures against the local time halfway through the query', () => {
    expect(clockOffset(T + 10_000, T, T + 2000)).toBe(9000);
  });

  it.each([
    ['within the permitted offset', T + 5000, undefined],
    ['just within, behind', T - 5000, undefined],
  ])('says nothing %s', (_, server, expected) => {
    expect(clockOffsetWarning(server, T, T, 5000, 'UTC')).toBe(expected);
  });

  it.each([
    ['ahead', T + 12_345, '12.3', '9:00:12 PM UTC', '9:00:00 PM'],
    ['behind', T - 60_000, '-60.0', '8:59:00 PM UTC', '9:00:00 PM'],
  ])('warns when the server is %s', (_, server, seconds, serverClock, localClock) => {
    expect(clockOffsetWarning(server, T, T, 5000, 'UTC')).toBe(
      `Your computer's clock is off by ${seconds} seconds (it's now ${serverClock} but your computer is set to ${localClock}). ` +
        "This will cause the displayed data to appear at an offset. Please set your computer's clock.",
    );
  });
});

let server: TestApiServer | undefined;
afterEach(async () => {
  await server?.stop();
  server = undefined;
});

describe('checkClock against the API', () => {
  it('asks the server every time and warns only beyond the permitted offset', async () => {
    server = await startTestApiServer();
    const { client } = makeApiClient({ httpEndpoint: server.httpEndpoint });
    server.clockOffsetMs = 1000;
    expect(await checkClock(client, 5000)).toBeUndefined();
    server.clockOffsetMs = -30_000;
    expect(await checkClock(client, 5000)).toMatch(/^Your computer's clock is off by -(29\.\d|30\.\d) seconds/);
    expect(server.operations).toEqual(['CurrentTime', 'CurrentTime']);
  });

  it('fails (and so shows nothing) when the service cannot be reached', async () => {
    const { client } = makeApiClient({ httpEndpoint: 'http://127.0.0.1:1/graphql' });
    await expect(checkClock(client, 5000)).rejects.toThrow();
  });
});
