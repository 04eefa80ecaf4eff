/**
 * Turns a listener registration into an async iterator for a GraphQL subscription resolver.
 * Events wait in a queue while the consumer (the socket) is slower than the producer; the queue is
 * bounded by bytes (JSON size), and a consumer that falls that far behind gets an error instead of
 * unbounded memory.
 */
export const MAX_QUEUED_BYTES = 1024 * 1024;

export function eventStream<T>(
  listen: (push: (event: T) => void) => () => void,
  maxQueuedBytes = MAX_QUEUED_BYTES,
): AsyncIterableIterator<T> {
  const queue: { event: T; bytes: number }[] = [];
  let queuedBytes = 0;
  let waiting: ((result: IteratorResult<T>) => void) | undefined;
  let failing: ((error: Error) => void) | undefined;
  let done = false;
  let overflow: Error | undefined;

  const stop = listen((event) => {
    if (done) return;
    if (waiting) {
      const wake = waiting;
      waiting = undefined;
      failing = undefined;
      wake({ value: event, done: false });
      return;
    }
    const bytes = JSON.stringify(event)?.length ?? 0;
    if (queuedBytes + bytes > maxQueuedBytes) {
      overflow = new Error('Subscriber too slow: events dropped');
      finish();
      return;
    }
    queue.push({ event, bytes });
    queuedBytes += bytes;
  });

  function finish(): void {
    if (done) return;
    done = true;
    stop();
    if (failing && overflow) failing(overflow);
    else waiting?.({ value: undefined, done: true });
    waiting = undefined;
    failing = undefined;
  }

  return {
    next() {
      const head = queue.shift();
      if (head) {
        queuedBytes -= head.bytes;
        return Promise.resolve({ value: head.event, done: false });
      }
      if (overflow) {
        const error = overflow;
        overflow = undefined;
        return Promise.reject(error);
      }
      if (done) return Promise.resolve({ value: undefined, done: true });
      return new Promise((resolve, reject) => {
        waiting = resolve;
        failing = reject;
      });
    },
    return() {
      queue.length = 0;
      queuedBytes = 0;
      overflow = undefined;
      finish();
      return Promise.resolve({ value: undefined, done: true });
    },
    [Symbol.asyncIterator]() {
      return this;
    },
  };
}
