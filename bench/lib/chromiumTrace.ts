// A Chromium trace taken through a page's CDP session, summarised per thread: how long each thread
// was busy, and where the JavaScript time went (own time per function, from the trace's sampling
// profiler), so that a benchmark can say which process and thread a figure is spent in.
import type { CDPSession } from 'playwright-core';

const CATEGORIES = [
  'toplevel',
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'v8.execute',
  'disabled-by-default-v8.cpu_profiler',
  'blink.user_timing',
  'gpu',
  'viz',
];

interface TraceEvent {
  readonly name: string;
  readonly cat: string;
  readonly ph: string;
  readonly pid: number;
  readonly tid: number;
  readonly ts: number;
  readonly dur?: number;
  readonly id?: string;
  readonly args?: Record<string, unknown>;
}

interface ProfileNode {
  readonly id: number;
  readonly callFrame: { readonly functionName: string; readonly url?: string; readonly lineNumber?: number };
}

export async function startTrace(cdp: CDPSession): Promise<void> {
  await cdp.send('Tracing.start', { transferMode: 'ReturnAsStream', traceConfig: { includedCategories: CATEGORIES, recordMode: 'recordAsMuchAsPossible' } });
}

export async function stopTrace(cdp: CDPSession): Promise<TraceEvent[]> {
  const complete = new Promise<string>((done) => cdp.once('Tracing.tracingComplete', (event) => done(event.stream ?? '')));
  await cdp.send('Tracing.end');
  const stream = await complete;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle: stream, size: 1 << 20 });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  const parsed = JSON.parse(text) as { traceEvents?: TraceEvent[] } | TraceEvent[];
  return Array.isArray(parsed) ? parsed : (parsed.traceEvents ?? []);
}

/** Lines describing the trace: busy time per thread over `spanMs`, then the top functions by own time per thread. */
export function summariseTrace(events: readonly TraceEvent[], spanMs: number, topCount = 12): string[] {
  const processNames = new Map<number, string>();
  const threadNames = new Map<string, string>();
  for (const event of events) {
    if (event.ph !== 'M') continue;
    const name = (event.args?.name as string | undefined) ?? '?';
    if (event.name === 'process_name') processNames.set(event.pid, name);
    if (event.name === 'thread_name') threadNames.set(`${event.pid}:${event.tid}`, name);
  }
  const threadLabel = (pid: number, tid: number) => `${processNames.get(pid) ?? pid} / ${threadNames.get(`${pid}:${tid}`) ?? tid}`;

  // Busy time: top-level tasks of each thread.
  const busy = new Map<string, number>();
  for (const event of events) {
    if (event.ph !== 'X' || !event.cat.split(',').includes('toplevel') || event.dur === undefined) continue;
    const key = threadLabel(event.pid, event.tid);
    busy.set(key, (busy.get(key) ?? 0) + event.dur / 1000);
  }
  const lines = [`busy time per thread over ${spanMs.toFixed(0)} ms (top-level tasks):`];
  for (const [thread, ms] of [...busy].sort((a, b) => b[1] - a[1]).slice(0, 12)) lines.push(`  ${ms.toFixed(0).padStart(7)} ms  ${thread}`);

  // Sampled JavaScript: the profile arrives in chunks per profile id.
  const profiles = new Map<string, { thread: string; nodes: Map<number, ProfileNode>; own: Map<number, number> }>();
  for (const event of events) {
    if (event.name !== 'Profile' && event.name !== 'ProfileChunk') continue;
    const key = `${event.pid}:${event.id ?? ''}`;
    let profile = profiles.get(key);
    if (!profile) {
      profile = { thread: threadLabel(event.pid, event.tid), nodes: new Map(), own: new Map() };
      profiles.set(key, profile);
    }
    const data = event.args?.data as { cpuProfile?: { nodes?: ProfileNode[]; samples?: number[] }; timeDeltas?: number[] } | undefined;
    for (const node of data?.cpuProfile?.nodes ?? []) profile.nodes.set(node.id, node);
    const samples = data?.cpuProfile?.samples ?? [];
    const deltas = data?.timeDeltas ?? [];
    // Each sample's time is the gap to the next one; the delta of sample i+1 is that gap.
    samples.forEach((id, i) => profile.own.set(id, (profile.own.get(id) ?? 0) + (deltas[i + 1] ?? deltas[i] ?? 0) / 1000));
  }
  for (const profile of profiles.values()) {
    const byFunction = new Map<string, number>();
    for (const [id, ms] of profile.own) {
      const frame = profile.nodes.get(id)?.callFrame;
      const key = frame ? `${frame.functionName || '(anonymous)'} ${frame.url?.split('/').pop() ?? ''}:${(frame.lineNumber ?? -1) + 1}` : '?';
      byFunction.set(key, (byFunction.get(key) ?? 0) + ms);
    }
    const total = [...byFunction].filter(([key]) => !key.startsWith('(idle)')).reduce((sum, [, ms]) => sum + ms, 0);
    if (total < 1) continue;
    lines.push(`JavaScript own time in ${profile.thread}: ${total.toFixed(0)} ms sampled (idle left out)`);
    for (const [key, ms] of [...byFunction].filter(([k]) => !k.startsWith('(idle)')).sort((a, b) => b[1] - a[1]).slice(0, topCount)) {
      lines.push(`  ${ms.toFixed(1).padStart(8)} ms  ${key}`);
    }
  }
  return lines;
}
