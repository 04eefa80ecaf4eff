/**
 * Storage facade over ordered lists of key-value drivers. Reads fall through to the next driver,
 * writes go to the first driver that takes them. Everything runs on the UI thread.
 */

/** A synchronous string key-value store. */
export interface StorageDriver {
  getItem(key: string): string | null | undefined;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
}

export const StorageType = { Local: 0, Session: 1 } as const;
export type StorageType = (typeof StorageType)[keyof typeof StorageType];

/** Keeps the pairs in memory for the life of the page. */
export class MemoryStorage implements StorageDriver {
  private readonly items = new Map<string, string>();

  getItem(key: string): string | undefined {
    return this.items.get(key);
  }

  setItem(key: string, value: string): void {
    this.items.set(key, String(value));
  }

  removeItem(key: string): void {
    this.items.delete(key);
  }

  clear(): void {
    this.items.clear();
  }
}

/** The one memory driver of the page. */
export const memoryStorage = new MemoryStorage();

/** Asks the drivers in order; the first non-empty text wins. Failures of all but the last driver are skipped. */
export function getItemFromDrivers(drivers: readonly StorageDriver[], key: string): string | undefined {
  for (let i = 0; i < drivers.length; i++) {
    const driver = drivers[i] as StorageDriver;
    let value: string | null | undefined;
    try {
      value = driver.getItem(key);
    } catch (error) {
      if (i === drivers.length - 1) throw error;
      continue;
    }
    if (typeof value === 'string' && value !== '') return value;
  }
  return undefined;
}

/** Writes to the first driver that succeeds; the last driver's failure reaches the caller. */
export function setItemInDrivers(drivers: readonly StorageDriver[], key: string, value: string): void {
  for (let i = 0; i < drivers.length; i++) {
    try {
      (drivers[i] as StorageDriver).setItem(key, value);
      return;
    } catch (error) {
      if (i === drivers.length - 1) throw error;
    }
  }
}

function forEachDriverIgnoringFailures(drivers: readonly StorageDriver[], action: (driver: StorageDriver) => void): void {
  for (const driver of drivers) {
    try {
      action(driver);
    } catch {
      // Removing and clearing are best effort on every driver.
    }
  }
}

/** The page's storage with one driver list per storage type. */
export class AppStorage {
  private readonly driversByType = new Map<StorageType, readonly StorageDriver[]>();

  constructor(local: readonly StorageDriver[], session: readonly StorageDriver[]) {
    this.setDrivers(StorageType.Local, local);
    this.setDrivers(StorageType.Session, session);
  }

  setDrivers(storageType: StorageType, drivers: readonly StorageDriver[]): void {
    if (drivers.length === 0) throw new Error('A storage type needs at least one driver');
    this.driversByType.set(storageType, [...drivers]);
  }

  drivers(storageType: StorageType = StorageType.Local): readonly StorageDriver[] {
    const drivers = this.driversByType.get(storageType);
    if (!drivers) throw new Error(`Unknown storage type ${String(storageType)}`);
    return drivers;
  }

  getItem(key: string, storageType: StorageType = StorageType.Local): string | undefined {
    return getItemFromDrivers(this.drivers(storageType), key);
  }

  setItem(key: string, value: string, storageType: StorageType = StorageType.Local): void {
    setItemInDrivers(this.drivers(storageType), key, value);
  }

  removeItem(key: string, storageType: StorageType = StorageType.Local): void {
    forEachDriverIgnoringFailures(this.drivers(storageType), (driver) => driver.removeItem(key));
  }

  clear(storageType: StorageType = StorageType.Local): void {
    forEachDriverIgnoringFailures(this.drivers(storageType), (driver) => driver.clear());
  }
}

/** Until `initializeStorage()` runs, both types keep their pairs in memory only. */
export const appStorage = new AppStorage([memoryStorage], [memoryStorage]);

let storageInitialized = false;

/**
 * Points the local type at the web view's persistent store and the session type at memory.
 * Runs once; later calls do nothing. Without a persistent store (tests, Node) local stays in memory.
 */
export function initializeStorage(persistentStore: StorageDriver | undefined = defaultPersistentStore()): void {
  if (storageInitialized) return;
  storageInitialized = true;
  appStorage.setDrivers(StorageType.Local, [persistentStore ?? memoryStorage]);
  appStorage.setDrivers(StorageType.Session, [memoryStorage]);
}

function defaultPersistentStore(): StorageDriver | undefined {
  try {
    return typeof globalThis.localStorage === 'undefined' ? undefined : globalThis.localStorage;
  } catch {
    // Access to localStorage can throw when storage is disabled.
    return undefined;
  }
}

/** The four operations bound to the local storage type, for modules that read or write a key directly. */
export const localStorageFallback: StorageDriver & { getItem(key: string): string | undefined } = {
  getItem: (key) => appStorage.getItem(key, StorageType.Local),
  setItem: (key, value) => appStorage.setItem(key, value, StorageType.Local),
  removeItem: (key) => appStorage.removeItem(key, StorageType.Local),
  clear: () => appStorage.clear(StorageType.Local),
};
