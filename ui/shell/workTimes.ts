// The page's own work on the main thread, timed per kind, so that a benchmark can set it against
// the frame intervals and tell our script from the engine's style, layout and paint. Off (one
// check per call) until `window.__veyraWorkTimes.start()`; `take()` returns and clears what was
// recorded as [kind, start, end] triples in performance.now() milliseconds.

export type WorkKind = 'delivery' | 'holder' | 'render';

/** Bounds what an unread recording can hold (about a minute of busy work at 10,000 datagrams/s). */
const MAX_ENTRIES = 200_000;

let entries: (WorkKind | number)[] | undefined;
let deliveryOpen = false;

function record(kind: WorkKind, start: number, end: number): void {
  if (entries && entries.length < MAX_ENTRIES * 3) entries.push(kind, start, end);
}

/** Whether work is being recorded. */
export function recordingWork(): boolean {
  return entries !== undefined;
}

/** Runs `work`, recorded as `kind` while recording. */
export function timeWork<T>(kind: WorkKind, work: () => T): T {
  if (!entries) return work();
  const start = performance.now();
  try {
    return work();
  } finally {
    record(kind, start, performance.now());
  }
}

/**
 * Marks the page handling a host delivery: the first call of a delivery starts the interval,
 * which ends in the microtask after the delivery's script returns, so one delivery of many
 * datagrams counts once.
 */
export function noteDelivery(): void {
  if (!entries || deliveryOpen) return;
  deliveryOpen = true;
  const start = performance.now();
  queueMicrotask(() => {
    deliveryOpen = false;
    record('delivery', start, performance.now());
  });
}

/** Start of a render of the main screen; the returned function, called at its commit, records it. */
export function renderStarted(): (() => void) | undefined {
  if (!entries) return undefined;
  const start = performance.now();
  return () => record('render', start, performance.now());
}

const target = globalThis as unknown as { __veyraWorkTimes?: { start(): void; take(): (WorkKind | number)[] } };
target.__veyraWorkTimes = {
  start() {
    entries = [];
  },
  take() {
    const taken = entries ?? [];
    entries = undefined;
    return taken;
  },
};
