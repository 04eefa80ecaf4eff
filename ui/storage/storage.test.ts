import { afterEach, describe, expect, it } from 'vitest';
import { callbacksPerKey, PersistedState } from './persistedState';
import { jsonSerializer, numberSerializer, plainSerializer } from './serializers';
import { AppStorage, appStorage, getItemFromDrivers, initializeStorage, localStorageFallback, MemoryStorage, StorageType, type StorageDriver } from './storage';

/** A store that refuses every operation, as a full or disabled browser store does. */
class RefusingStorage implements StorageDriver {
  getItem(): string {
    throw new Error('refused');
  }
  setItem(): void {
    throw new Error('quota exceeded');
  }
  removeItem(): void {
    throw new Error('refused');
  }
  clear(): void {
    throw new Error('refused');
  }
}

function memoryWith(entries: Record<string, string>): MemoryStorage {
  const memory = new MemoryStorage();
  for (const [key, value] of Object.entries(entries)) memory.setItem(key, value);
  return memory;
}

describe('driver lists', () => {
  it.each<[string, StorageDriver[], string | undefined]>([
    ['the first non-empty text wins', [memoryWith({ k: 'a' }), memoryWith({ k: 'b' })], 'a'],
    ['an empty text counts as nothing', [memoryWith({ k: '' }), memoryWith({ k: 'b' })], 'b'],
    ['a failing driver is skipped', [new RefusingStorage(), memoryWith({ k: 'b' })], 'b'],
    ['nothing anywhere', [new MemoryStorage(), new MemoryStorage()], undefined],
  ])('reading: %s', (_name, drivers, expected) => {
    expect(getItemFromDrivers(drivers, 'k')).toBe(expected);
  });

  it('passes the failure of the last driver on to the caller', () => {
    const storage = new AppStorage([new MemoryStorage(), new RefusingStorage()], [new MemoryStorage()]);
    expect(() => storage.getItem('k')).toThrow('refused');
    const refusing = new AppStorage([new RefusingStorage()], [new MemoryStorage()]);
    expect(() => refusing.setItem('k', 'v')).toThrow('quota exceeded');
  });

  it('writes to the first driver that takes the write, and removes and clears everywhere', () => {
    const second = new MemoryStorage();
    const storage = new AppStorage([new RefusingStorage(), second], [new MemoryStorage()]);
    storage.setItem('k', 'v');
    expect(second.getItem('k')).toBe('v');
    storage.removeItem('k');
    expect(second.getItem('k')).toBeUndefined();
    second.setItem('x', '1');
    storage.clear();
    expect(second.getItem('x')).toBeUndefined();
  });

  it('keeps local and session values apart', () => {
    const storage = new AppStorage([new MemoryStorage()], [new MemoryStorage()]);
    storage.setItem('k', 'local');
    storage.setItem('k', 'session', StorageType.Session);
    expect([storage.getItem('k'), storage.getItem('k', StorageType.Session)]).toEqual(['local', 'session']);
  });

  it('initialises once, pointing the local type at the persistent store', () => {
    const persistent = new MemoryStorage();
    initializeStorage(persistent);
    initializeStorage(new RefusingStorage());
    localStorageFallback.setItem('k', 'v');
    expect(persistent.getItem('k')).toBe('v');
    expect(appStorage.getItem('k', StorageType.Session)).toBeUndefined();
  });
});

describe('serializers', () => {
  it.each<[string, string, unknown]>([
    ['number', '500', 500],
    ['number', '-1.5e3', -1500],
    ['number', 'abc', undefined],
    ['number', '  ', undefined],
    ['number', ' 7. ', 7],
    ['number', 'Infinity', undefined],
    ['number', '-Infinity', undefined],
    ['number', '1e999', undefined],
    ['number', '0x1F4', undefined],
    ['number', '0b11', undefined],
    ['number', 'NaN', undefined],
    ['plain', 'udp', 'udp'],
  ])('%s reads %j as %j', (kind, text, expected) => {
    const serializer = kind === 'number' ? numberSerializer : plainSerializer;
    expect(serializer.deserialize(text)).toBe(expected);
  });

  it('never writes a number that it could not read back', () => {
    expect([Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY, Number.NaN].map(numberSerializer.serialize)).toEqual([undefined, undefined, undefined]);
    expect(numberSerializer.serialize(-0.25)).toBe('-0.25');
  });

  it('round-trips JSON and refuses bad JSON', () => {
    const json = jsonSerializer<{ a: number[] }>();
    expect(json.deserialize(json.serialize({ a: [1, 2] }) as string)).toEqual({ a: [1, 2] });
    expect(json.serialize(undefined)).toBeUndefined();
    expect(json.deserialize('')).toBeUndefined();
    expect(() => json.deserialize('{bad')).toThrow();
  });
});

describe('PersistedState', () => {
  const detachers: (() => void)[] = [];
  const bind = <T>(...args: ConstructorParameters<typeof PersistedState<T>>) => {
    const binding = new PersistedState<T>(...args);
    detachers.push(binding.attach());
    return binding;
  };
  const number = { deserialize: numberSerializer.deserialize, serialize: numberSerializer.serialize };
  const json = <T>() => jsonSerializer<T>() as { deserialize: (text: string) => T | undefined; serialize: (value: T) => string | undefined };

  afterEach(() => {
    detachers.splice(0).forEach((detach) => detach());
    appStorage.clear();
  });

  it.each<[string, string | undefined, unknown, Record<string, unknown>, unknown]>([
    ['a stored number', '250', 500, number, 250],
    ['a stored non-number', 'abc', 500, number, 500],
    ['a stored empty text', '', 'udp', {}, 'udp'],
    ['nothing stored, initial from a function', undefined, 'udp', {}, 'udp'],
    ['stored JSON', '[{"key":"b1"}]', [], json(), [{ key: 'b1' }]],
    ['bad JSON', '[{"key":', [], json(), []],
    ['JSON of the wrong shape', '{"key":"b1"}', [], { ...json(), validate: Array.isArray }, []],
  ])('starts from %s', (_name, stored, initial, options, expected) => {
    if (stored !== undefined) appStorage.setItem('key', stored);
    const binding = bind<unknown>('key', typeof initial === 'string' ? () => initial : initial, options);
    expect(binding.getSnapshot()).toEqual(expected);
  });

  it('writes the value at start and on every change, and removes the key for an absent value', () => {
    const binding = bind<number | undefined>('LiveDataUpdateIntervalMs', 500, number);
    expect(appStorage.getItem('LiveDataUpdateIntervalMs')).toBe('500');
    binding.set((previous) => (previous ?? 0) * 2);
    expect(appStorage.getItem('LiveDataUpdateIntervalMs')).toBe('1000');
    binding.set(undefined);
    expect(appStorage.getItem('LiveDataUpdateIntervalMs')).toBeUndefined();
  });

  it('keeps every binding of a key in step with the last change', () => {
    const first = bind('DefaultPreferredSource', 'udp');
    const second = bind('DefaultPreferredSource', 'udp');
    let notified = 0;
    second.subscribe(() => notified++);
    first.set('online');
    expect([second.getSnapshot(), notified]).toEqual(['online', 1]);
    second.set('udp');
    expect(first.getSnapshot()).toBe('udp');
    detachers.splice(0, 1)[0]?.();
    second.set('online');
    expect(first.getSnapshot()).toBe('udp');
  });

  it('unregisters its listener when detached', () => {
    const detach = new PersistedState('lonely', 'x').attach();
    expect(callbacksPerKey.get('lonely')?.size).toBe(1);
    detach();
    expect(callbacksPerKey.has('lonely')).toBe(false);
  });

  it('uses a given driver directly', () => {
    const driver = new MemoryStorage();
    const binding = bind('k', 'a', { storage: driver });
    binding.set('b');
    expect([driver.getItem('k'), appStorage.getItem('k')]).toEqual(['b', undefined]);
  });
});
