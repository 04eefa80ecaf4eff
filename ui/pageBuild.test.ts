// The built page carries only what the page needs of the settings profile.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { afterAll, describe, expect, it } from 'vitest';
import { loadProfile, pageConfig } from '../vite.config';
import { PAGE_SETTINGS } from './settings';

const outDirs: string[] = [];
afterAll(() => outDirs.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

/** Builds the page for a profile into a temporary directory; returns the directory. */
async function buildPage(profile: Record<string, unknown>, name: string): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), 'veyra-page-build-'));
  outDirs.push(outDir);
  const config = pageConfig(profile, name);
  await build({ ...config, configFile: false, logLevel: 'silent', build: { ...config.build, outDir } });
  return outDir;
}

/** Every file of a directory tree as text. */
function allText(dir: string): string {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => readFileSync(join(entry.parentPath, entry.name), 'utf8'))
    .join('\n');
}

// Each case builds the whole page: allow for a busy machine.
describe('page build', { timeout: 180_000 }, () => {
  it('the local profile: the bundle holds the page settings but no local-service account, and /boats.json the simulator boats', async () => {
    const profile = loadProfile('local');
    const services = profile.localServices as { demoAccountPassword: string; demoAccountEmail: string };
    const dir = await buildPage(profile, 'local');
    const text = allText(dir);
    // Compared as lists of names, so that a failure does not print the bundle.
    const found = (names: readonly string[]) => names.filter((name) => text.includes(name));
    expect(found([services.demoAccountPassword, services.demoAccountEmail, 'demoAccountPassword', 'localServices', 'oidcIssuer'])).toEqual([]);
    expect(found(PAGE_SETTINGS)).toEqual(PAGE_SETTINGS);
    const boats = JSON.parse(readFileSync(join(dir, 'boats.json'), 'utf8')) as { boatKey: string; ports: number[] }[];
    expect(boats.map((b) => [b.boatKey, b.ports])).toEqual([
      ['Boat_vesper', [10101]],
      ['Boat_halcyon', [10102]],
      ['Boat_meridian', []],
    ]);
  });

  it('a profile without simulator boats ships no /boats.json', async () => {
    const { simulator: _simulator, ...profile } = loadProfile('local');
    const dir = await buildPage(profile, 'field');
    expect(existsSync(join(dir, 'index.html'))).toBe(true);
    expect(existsSync(join(dir, 'boats.json'))).toBe(false);
  });

  it('a page setting missing from the profile fails the build', () => {
    const { productName: _productName, ...profile } = loadProfile('local');
    expect(() => pageConfig(profile, 'broken')).toThrow("settings profile broken: page setting 'productName' is missing or not a text");
  });
});

// Keeps the assets directory free of a boats file that would ship in every build.
it('assets/ holds no boats.json', () => {
  expect(existsSync(resolve(__dirname, '../assets/boats.json'))).toBe(false);
});
