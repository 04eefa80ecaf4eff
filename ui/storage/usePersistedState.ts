import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { PersistedState, type InitialValue, type PersistedStateOptions, type StateUpdate } from './persistedState';
import { jsonSerializer, numberSerializer } from './serializers';

/** A view's value bound to a storage key: read at start, written on every change, in step with other views of the key. */
export function usePersistedState<T = string>(
  storageKey: string,
  initialValue: InitialValue<T>,
  options: PersistedStateOptions<T> = {},
): [T, (next: StateUpdate<T>) => void] {
  const { storageType, storage } = options;
  // A binding per key and back end; the initial value and serializers of the first render are kept.
  const binding = useMemo(() => new PersistedState<T>(storageKey, initialValue, options), [storageKey, storageType, storage]);
  useEffect(() => binding.attach(), [binding]);
  const value = useSyncExternalStore(binding.subscribe, binding.getSnapshot, binding.getSnapshot);
  return [value, binding.set];
}

export function usePersistedStateNumber<T extends number | undefined = number>(
  storageKey: string,
  initialValue: InitialValue<NoInfer<T>>,
  options: PersistedStateOptions<T> = {},
): [T, (next: StateUpdate<T>) => void] {
  return usePersistedState<T>(storageKey, initialValue, {
    deserialize: numberSerializer.deserialize as (text: string) => T | undefined,
    serialize: numberSerializer.serialize as (value: T) => string | undefined,
    ...options,
  });
}

export function usePersistedStateJson<T>(
  storageKey: string,
  initialValue: InitialValue<T>,
  options: PersistedStateOptions<T> = {},
): [T, (next: StateUpdate<T>) => void] {
  const json = jsonSerializer<T>();
  return usePersistedState<T>(storageKey, initialValue, { deserialize: json.deserialize, serialize: json.serialize, ...options });
}
