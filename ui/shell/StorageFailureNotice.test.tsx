// @vitest-environment jsdom
import { OverlaysProvider } from '@blueprintjs/core';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../storage/storage';
import { usePersistedState } from '../storage/usePersistedState';
import { STORAGE_FAILURE_MESSAGE, StorageFailureNotice } from './StorageFailureNotice';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** A store that is full once it holds a value: it refuses anything new. */
class FullAfterFirstWrite extends MemoryStorage {
  override setItem(key: string, value: string): void {
    const stored = this.getItem(key);
    if (stored !== undefined && stored !== value) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    super.setItem(key, value);
  }
}

it('keeps a setting whose write failed at its stored value on every view of it, and tells the user once', () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const storage = new FullAfterFirstWrite();
  let set: (value: string) => void = () => undefined;
  function Source({ label }: { label: string }) {
    const [value, setValue] = usePersistedState('DefaultPreferredSource', 'udp', { storage });
    if (label === 'a') set = setValue;
    return <output aria-label={label}>{value}</output>;
  }
  render(
    <OverlaysProvider>
      <StorageFailureNotice />
      <Source label="a" />
      <Source label="b" />
    </OverlaysProvider>,
  );
  expect(storage.getItem('DefaultPreferredSource')).toBe('udp');
  act(() => set('online'));
  act(() => set('online'));
  expect([screen.getByLabelText('a').textContent, screen.getByLabelText('b').textContent, storage.getItem('DefaultPreferredSource')]).toEqual(['udp', 'udp', 'udp']);
  expect(screen.getAllByText(STORAGE_FAILURE_MESSAGE)).toHaveLength(1);
});
