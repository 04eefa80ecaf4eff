import { expect, it } from 'vitest';
import { readRefreshIntervalMs } from './refreshRate';

it.each([
  ['500', 500],
  ['250.5', 250.5],
  ['10', 50],
  ['50', 50],
  ['100000', 10_000],
  ['0', undefined],
  ['-500', undefined],
  ['abc', undefined],
  ['', undefined],
])('reads the stored refresh interval %j as %j', (text, ms) => {
  expect(readRefreshIntervalMs(text)).toBe(ms);
});
