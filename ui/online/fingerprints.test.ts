// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { localStorageFallback } from '../storage/storage';
import { cyrb53, DEVICE_ID_STORAGE_KEY, localDeviceId } from './fingerprints';

afterEach(() => {
  localStorageFallback.removeItem(DEVICE_ID_STORAGE_KEY);
  vi.resetModules();
});

describe('device identifiers', () => {
  it('makes the local device identifier once and keeps it; a malformed stored one is replaced', () => {
    const id = localDeviceId();
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    expect(localDeviceId()).toBe(id);
    expect(localStorageFallback.getItem(DEVICE_ID_STORAGE_KEY)).toBe(id);
    localStorageFallback.setItem(DEVICE_ID_STORAGE_KEY, 'not-an-id');
    const replaced = localDeviceId();
    expect(replaced).toMatch(/^[0-9a-f]{32}$/);
    expect(replaced).not.toBe(id);
  });

  it('computes the list once per page, an empty one when no canvas can be drawn', async () => {
    // This environment has no 2D canvas, so the browser fingerprint cannot be made.
    const { getFingerprints } = await import('./fingerprints');
    const first = getFingerprints();
    expect(getFingerprints()).toBe(first);
    await expect(first).resolves.toEqual([]);
  });

  it.each([
    ['', 3338908027751811],
    ['a', 7929297801672961],
  ])('hashes %j with cyrb53 as %d', (text, hash) => {
    expect(cyrb53(text)).toBe(hash);
  });
});
