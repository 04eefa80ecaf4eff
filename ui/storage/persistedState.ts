import { appStorage, StorageType, type StorageDriver } from './storage';
import { plainSerializer } from './serializers';

/** Listeners of the persisted-state bindings that currently show each key, for the whole page. */
export const callbacksPerKey = new Map<string, Set<(value: unknown) => void>>();

/** Told when a setting could not be written (a full or refusing store); the setting kept its previous value. */
export type WriteFailureListener = (key: string, error: unknown) => void;
const writeFailureListeners = new Set<WriteFailureListener>();

/** Registers a listener of failed setting writes; returns its disposer. */
export function addWriteFailureListener(listener: WriteFailureListener): () => void {
  writeFailureListeners.add(listener);
  return () => writeFailureListeners.delete(listener);
}

export interface PersistedStateOptions<T> {
  readonly storageType?: StorageType;
  readonly deserialize?: (text: string) => T | undefined;
  readonly serialize?: (value: T) => string | undefined;
  /** A driver used directly instead of `appStorage`. */
  readonly storage?: StorageDriver;
  /** Rejects a stored value of the wrong shape; the binding then starts from its initial value. */
  readonly validate?: (value: unknown) => boolean;
}

export type InitialValue<T> = T | (() => T);
export type StateUpdate<T> = T | ((previous: T) => T);

/**
 * A value bound to a storage key. It starts from the stored value (or the initial value when
 * nothing readable is stored), writes every change back (an absent value removes the key) and,
 * once attached, follows the changes made through any other binding of the same key. A change
 * takes effect only once it is written: when the store refuses it, the value stays as it was and
 * the write-failure listeners are told.
 */
export class PersistedState<T> {
  private current: T;
  private readonly listeners = new Set<() => void>();
  private readonly serialize: (value: T) => string | undefined;
  private readonly takeOver = (value: unknown): void => this.update(value as T);

  constructor(
    readonly key: string,
    initialValue: InitialValue<T>,
    private readonly options: PersistedStateOptions<T> = {},
  ) {
    this.serialize = options.serialize ?? (plainSerializer.serialize as unknown as (value: T) => string | undefined);
    const stored = this.readStored();
    this.current = stored !== undefined ? stored : typeof initialValue === 'function' ? (initialValue as () => T)() : initialValue;
  }

  readonly getSnapshot = (): T => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly set = (next: StateUpdate<T>): void => {
    this.update(typeof next === 'function' ? (next as (previous: T) => T)(this.current) : next);
  };

  /** Writes the current value, hands it to the other bindings of the key and starts following them. */
  attach(): () => void {
    if (this.write(this.current)) this.handToPeers();
    let peers = callbacksPerKey.get(this.key);
    if (!peers) callbacksPerKey.set(this.key, (peers = new Set()));
    peers.add(this.takeOver);
    return () => {
      const registered = callbacksPerKey.get(this.key);
      registered?.delete(this.takeOver);
      if (registered?.size === 0) callbacksPerKey.delete(this.key);
    };
  }

  private readStored(): T | undefined {
    const text = this.options.storage
      ? this.options.storage.getItem(this.key)
      : appStorage.getItem(this.key, this.options.storageType ?? StorageType.Local);
    if (typeof text !== 'string' || text === '') return undefined;
    const deserialize = this.options.deserialize ?? (plainSerializer.deserialize as unknown as (text: string) => T | undefined);
    try {
      const value = deserialize(text);
      if (value === undefined) return undefined;
      if (this.options.validate && !this.options.validate(value)) return undefined;
      return value;
    } catch {
      // An unreadable stored text counts as nothing stored; it stays until the next write.
      return undefined;
    }
  }

  private update(value: T): void {
    if (Object.is(value, this.current)) return;
    if (!this.write(value)) return;
    this.current = value;
    this.handToPeers();
    for (const listener of [...this.listeners]) listener();
  }

  /** Writes a value under the key (absent removes it); false when the store refused it. */
  private write(value: T): boolean {
    const text = value === undefined ? undefined : this.serialize(value);
    const storage = this.options.storage;
    const storageType = this.options.storageType ?? StorageType.Local;
    try {
      if (text === undefined) {
        if (storage) storage.removeItem(this.key);
        else appStorage.removeItem(this.key, storageType);
      } else if (storage) {
        storage.setItem(this.key, text);
      } else {
        appStorage.setItem(this.key, text, storageType);
      }
      return true;
    } catch (error) {
      for (const listener of [...writeFailureListeners]) listener(this.key, error);
      return false;
    }
  }

  private handToPeers(): void {
    const peers = callbacksPerKey.get(this.key);
    if (!peers) return;
    for (const peer of [...peers]) if (peer !== this.takeOver) peer(this.current);
  }
}
