/**
 * Writes the summary table of a scripts/bench.sh run: every benchmark of artifacts/bench/runs.tsv
 * (name, exit status, seconds; written by bench.sh) with the figures of its
 * artifacts/bench/<name>.json, as Markdown to artifacts/bench.md, and prints it.
 * Run: npx tsx bench/lib/summary.ts
 */
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg, cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { FIGURES_DIRECTORY, readFigures, targetMet, type Figure } from './figures';

interface Run {
  readonly name: string;
  readonly status: number;
  readonly seconds: number;
}

function readRuns(): Run[] {
  const path = join(FIGURES_DIRECTORY, 'runs.tsv');
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const [name = '', status = '', seconds = ''] = line.split('\t');
      return { name, status: Number(status), seconds: Number(seconds) };
    });
}

export function formatValue(value: number): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 'not measured';
  const magnitude = Math.abs(value);
  const digits = magnitude >= 100 || Number.isInteger(value) ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
  return value.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

function target(figure: Figure): string {
  const bounds: string[] = [];
  if (figure.atMost !== undefined) bounds.push(`≤ ${formatValue(figure.atMost)} ${figure.unit}`);
  if (figure.atLeast !== undefined) bounds.push(`≥ ${formatValue(figure.atLeast)} ${figure.unit}`);
  return bounds.join(', ');
}

const cell = (text: string) => text.replaceAll('|', '\\|');

export function summaryTable(runs: readonly Run[], figuresOf: (name: string) => readonly Figure[]): string {
  const lines = ['| Benchmark | Figure | Value | Target | Met |', '|---|---|---:|---|---|'];
  for (const run of runs) {
    const figures = figuresOf(run.name);
    if (run.status !== 0) {
      lines.push(`| ${cell(run.name)} | **run failed** (exit ${run.status} after ${run.seconds} s; log artifacts/bench/${cell(run.name)}.log) |  |  | no |`);
    } else if (figures.length === 0) {
      lines.push(`| ${cell(run.name)} | **no figures reported** (log artifacts/bench/${cell(run.name)}.log) |  |  |  |`);
    }
    for (const figure of figures) {
      const met = targetMet(figure);
      const value = Number.isFinite(figure.value) ? `${formatValue(figure.value)} ${figure.unit}` : 'not measured';
      lines.push(`| ${cell(run.name)} | ${cell(figure.name)} | ${cell(value)} | ${cell(target(figure))} | ${met === undefined ? '' : met ? 'yes' : '**no**'} |`);
    }
  }
  return lines.join('\n');
}

function main(): void {
  const runs = readRuns();
  // Figures of a benchmark run outside bench.sh's list are shown too, after the listed ones.
  const listed = new Set(runs.map((run) => run.name));
  const extra = existsSync(FIGURES_DIRECTORY)
    ? readdirSync(FIGURES_DIRECTORY)
        .filter((file) => file.endsWith('.json'))
        .map((file) => file.slice(0, -'.json'.length))
        .filter((name) => !listed.has(name))
        .map((name) => ({ name, status: 0, seconds: 0 }))
    : [];
  const all = [...runs, ...extra];
  const failed = runs.filter((run) => run.status !== 0).map((run) => run.name);
  const figures = all.flatMap((run) => readFigures(run.name)?.figures ?? []);
  const missed = figures.filter((figure) => targetMet(figure) === false).length;
  const withTarget = figures.filter((figure) => targetMet(figure) !== undefined).length;
  const text = [
    '# Benchmark summary',
    '',
    `${new Date().toISOString()}, ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} at the end. ` +
      `Each benchmark's full output: artifacts/bench/<benchmark>.log.`,
    '',
    `Targets met: ${withTarget - missed} of ${withTarget}.` + (failed.length > 0 ? ` Failed runs: ${failed.join(', ')}.` : ''),
    '',
    summaryTable(all, (name) => readFigures(name)?.figures ?? []),
    '',
  ].join('\n');
  const path = resolve(FIGURES_DIRECTORY, '../bench.md');
  writeFileSync(path, text);
  console.log(text);
}

main();
