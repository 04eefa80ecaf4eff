// Resident memory of a process by what holds it, read from /proc/<pid>/smaps: the program's own
// image, WebKit and JavaScriptCore, the software GL stack, other libraries, heaps (malloc arenas
// and anonymous mappings), thread stacks, shared memory and other mapped files.
import { readFileSync } from 'node:fs';

export type AppProcessLabel = 'host' | 'web process' | 'network process';

/** The app's own processes among `pids` (the host and WebKit's web and network processes), by label. */
export function appProcesses(pids: Iterable<number>): { label: AppProcessLabel; pid: number }[] {
  const found: { label: AppProcessLabel; pid: number }[] = [];
  for (const pid of pids) {
    let name: string;
    try {
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue; // ended meanwhile
    }
    const label = name.startsWith('veyra') ? 'host' : name.startsWith('WebKitWebProces') ? 'web process' : name.startsWith('WebKitNetworkPr') ? 'network process' : undefined;
    if (label) found.push({ label, pid });
  }
  return found;
}

/** Resident (RSS), proportional (PSS) and private (USS) size of a process in kB, from smaps_rollup. */
export function memoryRollup(pid: number): { rss: number; pss: number; uss: number } {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (field: string) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  return { rss: kb('Rss'), pss: kb('Pss'), uss: kb('Private_Clean') + kb('Private_Dirty') };
}

export interface MemoryGroup {
  readonly name: string;
  readonly rssKb: number;
  readonly privateKb: number;
}

function groupOf(path: string): string {
  if (path === '[heap]') return 'heap (brk)';
  if (path.startsWith('[stack')) return 'main stack';
  if (path === '' || path === '[anon]' || path.startsWith('[anon:')) return 'anonymous (malloc arenas, JS heaps, thread stacks)';
  if (path.startsWith('[')) return 'kernel ([vdso], [vvar])';
  if (/\/(veyra-duvu[^/]*)$/.test(path)) return 'program image (code, asset table)';
  if (/libwebkit2gtk|libjavascriptcoregtk/.test(path)) return 'WebKit + JavaScriptCore libraries';
  if (/libLLVM|_dri\.so|libgallium|libGLX|libGL\.|libEGL|libgbm|libglapi|libvulkan|libdrm|libOpenGL/.test(path)) return 'GL stack (Mesa, LLVM)';
  if (/libicudata/.test(path)) return 'ICU data';
  if (/\/memfd:|\/dev\/shm|SYSV|\(deleted\)/.test(path)) return 'shared memory';
  if (/\.so(\.|$)/.test(path)) return 'other libraries';
  return 'other mapped files (fonts, locale, caches)';
}

/** Resident kB by group, largest first; `total` equals VmRSS (kB). */
export function memoryBreakdown(pid: number): { groups: MemoryGroup[]; totalKb: number } {
  const text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  const byGroup = new Map<string, { rss: number; priv: number }>();
  let current = { rss: 0, priv: 0 };
  let total = 0;
  for (const line of text.split('\n')) {
    const header = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (header) {
      const name = groupOf(header[1] ?? '');
      current = byGroup.get(name) ?? { rss: 0, priv: 0 };
      byGroup.set(name, current);
      continue;
    }
    const field = /^(Rss|Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (!field) continue;
    const kb = Number(field[2]);
    if (field[1] === 'Rss') {
      current.rss += kb;
      total += kb;
    } else {
      current.priv += kb;
    }
  }
  const groups = [...byGroup.entries()]
    .map(([name, { rss, priv }]) => ({ name, rssKb: rss, privateKb: priv }))
    .filter((group) => group.rssKb > 0)
    .sort((a, b) => b.rssKb - a.rssKb);
  return { groups, totalKb: total };
}
