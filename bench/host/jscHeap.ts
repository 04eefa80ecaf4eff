// The JavaScript heaps of the web process, read from JavaScriptCore's own collection log: with
// JSC_logGC=true in its environment every collection prints
//   [GC<0x7f..>: START M 178530kb => EdenCollection, ...]   (the heap's size when it starts)
//   [GC<0x7f..>: ... => 81641kb, p=23.6ms ... END]           (its size after the collection)
// WebKit offers the page no reading of its heap size; this is the engine's count. One heap per
// script thread: the page's main thread and workers (the map's).

export interface JsHeap {
  readonly id: string;
  readonly collections: number;
  /** The largest size at the start of a collection (garbage included), kB. */
  readonly peakKb: number;
  /** The size after the last full collection (what was alive then), kB; undefined without one. */
  readonly afterLastFullKb?: number;
  /** The size after the last collection of any kind, kB. */
  readonly afterLastKb: number;
}

/** The heaps in `log` (the host's output, which carries its web process's), largest peak first. */
export function jsHeapsFromGcLog(log: string): JsHeap[] {
  const started = new Map<string, { full: boolean }>();
  const heaps = new Map<string, { collections: number; peakKb: number; afterLastFullKb?: number; afterLastKb: number }>();
  for (const line of log.split('\n')) {
    const start = /^\[GC<(0x[0-9a-f]+)>: START \w+ (\d+)kb => (\w+)/.exec(line);
    if (start) {
      const [, id, size, kind] = start as unknown as [string, string, string, string];
      started.set(id, { full: kind === 'FullCollection' });
      const heap = heaps.get(id) ?? { collections: 0, peakKb: 0, afterLastKb: 0 };
      heap.peakKb = Math.max(heap.peakKb, Number(size));
      heaps.set(id, heap);
    }
    const end = /^\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=/.exec(line);
    if (end) {
      const [, id, size] = end as unknown as [string, string, string];
      const collection = started.get(id);
      const heap = heaps.get(id);
      if (!collection || !heap) continue;
      started.delete(id);
      heap.collections += 1;
      heap.afterLastKb = Number(size);
      if (collection.full) heap.afterLastFullKb = Number(size);
    }
  }
  return [...heaps.entries()].map(([id, heap]) => ({ id, ...heap })).sort((a, b) => b.peakKb - a.peakKb);
}
