// Compares the computer's clock with the server's: the data of every road is shown at "now".

import type { ApolloClient } from '@apollo/client/core';
import { useApolloClient } from '@apollo/client/react';
import { useCallback, useEffect, useState } from 'react';
import { tryParseTime } from '../data/time';
import { CURRENT_TIME } from '../online/operations';

export const PERMITTED_CLOCK_OFFSET_MS = 5000;
const CLOCK_CHECK_INTERVAL_MS = 3_600_000;

/** The server's time minus the local time halfway through the query. */
export function clockOffset(serverTime: number, t1: number, t2: number): number {
  return serverTime - (t1 + t2) / 2;
}

/** The warning text when the offset exceeds the permitted one, else undefined. */
export function clockOffsetWarning(serverTime: number, t1: number, t2: number, permittedOffsetMs: number, timeZone?: string): string | undefined {
  const offset = clockOffset(serverTime, t1, t2);
  if (Math.abs(offset) <= permittedOffsetMs) return undefined;
  const zone = timeZone ? { timeZone } : {};
  const server = new Date(serverTime).toLocaleTimeString('en-US', { ...zone, timeZoneName: 'short' });
  const local = new Date((t1 + t2) / 2).toLocaleTimeString('en-US', zone);
  return (
    `Your computer's clock is off by ${(offset / 1000).toFixed(1)} seconds (it's now ${server} ` +
    `but your computer is set to ${local}). This will cause the displayed data to appear at an offset. Please set your computer's clock.`
  );
}

/** Asks the server for its time (always from the network); a failed or unreadable answer gives undefined. */
export async function checkClock(client: ApolloClient<unknown>, permittedOffsetMs: number, now: () => number = Date.now): Promise<string | undefined> {
  const t1 = now();
  const { data } = await client.query({ query: CURRENT_TIME, fetchPolicy: 'network-only' });
  const t2 = now();
  const serverTime = tryParseTime(data?.currentTime);
  return serverTime === undefined ? undefined : clockOffsetWarning(serverTime, t1, t2, permittedOffsetMs);
}

/** Checks the clock at start and every hour; the warning stays until dismissed. */
export function useLocalTimeOffsetWarning(permittedOffsetMs: number = PERMITTED_CLOCK_OFFSET_MS): [string | undefined, () => void] {
  const client = useApolloClient();
  const [warning, setWarning] = useState<string>();
  useEffect(() => {
    let active = true;
    const run = () => {
      checkClock(client, permittedOffsetMs)
        .then((text) => {
          if (active && text !== undefined) setWarning(text);
        })
        .catch(() => undefined);
    };
    run();
    const timer = setInterval(run, CLOCK_CHECK_INTERVAL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [client, permittedOffsetMs]);
  const dismiss = useCallback(() => setWarning(undefined), []);
  return [warning, dismiss];
}
