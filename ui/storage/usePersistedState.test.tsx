// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { appStorage } from './storage';
import { usePersistedStateJson, usePersistedStateNumber } from './usePersistedState';

function Interval({ label }: { label: string }) {
  const [interval, setInterval] = usePersistedStateNumber('LiveDataUpdateIntervalMs', 500);
  return (
    <button type="button" onClick={() => setInterval(interval + 100)}>
      {label}: {interval}
    </button>
  );
}

function Boats() {
  const [boats, setBoats] = usePersistedStateJson<string[] | undefined>('SelectedBoats', () => ['b1']);
  return (
    <button type="button" onClick={() => setBoats(undefined)}>
      boats: {boats?.join(',') ?? 'none'}
    </button>
  );
}

afterEach(() => {
  cleanup();
  appStorage.clear();
});

describe('usePersistedState', () => {
  it('shows a change made in one view in every view of the key at once', () => {
    appStorage.setItem('LiveDataUpdateIntervalMs', 'abc');
    render(
      <>
        <Interval label="first" />
        <Interval label="second" />
      </>,
    );
    expect(screen.getByRole('button', { name: 'second: 500' })).toBeTruthy();
    act(() => screen.getByRole('button', { name: 'first: 500' }).click());
    expect(screen.getByRole('button', { name: 'second: 600' })).toBeTruthy();
    expect(appStorage.getItem('LiveDataUpdateIntervalMs')).toBe('600');
  });

  it('removes the key of a JSON value set to absent', () => {
    render(<Boats />);
    expect(appStorage.getItem('SelectedBoats')).toBe('["b1"]');
    act(() => screen.getByRole('button', { name: 'boats: b1' }).click());
    expect(screen.getByRole('button', { name: 'boats: none' })).toBeTruthy();
    expect(appStorage.getItem('SelectedBoats')).toBeUndefined();
  });
});
