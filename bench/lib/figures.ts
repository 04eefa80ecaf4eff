/**
 * How a benchmark hands its figures to scripts/bench.sh: every figure is written, as soon as it is
 * measured, to artifacts/bench/<benchmark>.json:
 *   { "benchmark": "data", "figures": [{ "name": "...", "value": 1.2, "unit": "ms", "atMost": 8 }] }
 * `atMost` / `atLeast` give the target (either, both or neither: a figure without one is reported
 * only). A benchmark that is not written in TypeScript writes the same file itself, or through the
 * command line: npx tsx bench/lib/figures.ts <benchmark> <name> <value> <unit> [atMost] [atLeast]
 * Benchmarks never fail on a figure; the summary (bench/lib/summary.ts) says whether each target is met.
 */
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

export interface Figure {
  /** What was measured, under which load, e.g. "holder run p99, 10 boats × 25 Hz × 100 columns, 1 h". */
  readonly name: string;
  readonly value: number;
  /** "ms", "MB", "/s", "×", … */
  readonly unit: string;
  readonly atMost?: number;
  readonly atLeast?: number;
}

export interface FigureFile {
  readonly benchmark: string;
  readonly figures: readonly Figure[];
}

export const FIGURES_DIRECTORY = resolve(import.meta.dirname, '../../artifacts/bench');

export function figureFilePath(benchmark: string): string {
  if (!/^[\w.-]+$/.test(benchmark)) throw new Error(`benchmark name "${benchmark}" must be letters, digits, '.', '-' or '_'`);
  return join(FIGURES_DIRECTORY, `${benchmark}.json`);
}

/** Figures written by this process, per benchmark: the first figure replaces the file of an earlier run. */
const written = new Map<string, Figure[]>();

/** Records one figure of `benchmark` (the file is rewritten at once, so a later crash keeps it). */
export function reportFigure(benchmark: string, figure: Figure): void {
  const figures = written.get(benchmark) ?? [];
  written.set(benchmark, figures);
  const index = figures.findIndex((f) => f.name === figure.name);
  if (index >= 0) figures[index] = figure;
  else figures.push(figure);
  mkdirSync(FIGURES_DIRECTORY, { recursive: true });
  const file: FigureFile = { benchmark, figures };
  writeFileSync(figureFilePath(benchmark), `${JSON.stringify(file, null, 2)}\n`);
}

/** The figures of `benchmark` written so far (by any process), or none. */
export function readFigures(benchmark: string): FigureFile | undefined {
  try {
    return JSON.parse(readFileSync(figureFilePath(benchmark), 'utf8')) as FigureFile;
  } catch {
    return undefined;
  }
}

/** Whether `figure` meets its target; undefined when it has none or was not measured. */
export function targetMet(figure: Figure): boolean | undefined {
  if (figure.atMost === undefined && figure.atLeast === undefined) return undefined;
  if (!Number.isFinite(figure.value)) return false;
  return (figure.atMost === undefined || figure.value <= figure.atMost) && (figure.atLeast === undefined || figure.value >= figure.atLeast);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const [benchmark, name, value, unit, atMost, atLeast] = process.argv.slice(2);
  if (!benchmark || !name || value === undefined || unit === undefined) {
    console.error('usage: figures.ts <benchmark> <name> <value> <unit> [atMost] [atLeast]');
    process.exit(2);
  }
  const bound = (text: string | undefined) => (text === undefined || text === '' ? undefined : Number(text));
  const existing = readFigures(benchmark)?.figures ?? [];
  for (const figure of existing) if (figure.name !== name) written.set(benchmark, [...(written.get(benchmark) ?? []), figure]);
  reportFigure(benchmark, { name, value: Number(value), unit, atMost: bound(atMost), atLeast: bound(atLeast) });
}
