/** Pairs of functions between a setting's value and its stored text; undefined means absent. */
export interface Serializer<T> {
  readonly deserialize: (text: string) => T | undefined;
  readonly serialize: (value: T | undefined) => string | undefined;
}

export const plainSerializer: Serializer<string> = {
  deserialize: (text) => text,
  serialize: (value) => value,
};

/** A decimal number with optional sign, fraction and exponent; no "Infinity", no "0x…" or other prefixes. */
const DECIMAL_NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/** Finite decimal numbers only: anything else reads as absent and is never written. */
export const numberSerializer: Serializer<number> = {
  deserialize: (text) => {
    const trimmed = text.trim();
    if (!DECIMAL_NUMBER.test(trimmed)) return undefined;
    const value = Number(trimmed);
    return Number.isFinite(value) ? value : undefined;
  },
  serialize: (value) => (value === undefined || !Number.isFinite(value) ? undefined : String(value)),
};

/** JSON pair; bad JSON throws from `deserialize`, which the persisted-state binding treats as absent. */
export function jsonSerializer<T>(): Serializer<T> {
  return {
    deserialize: (text) => (text === '' ? undefined : (JSON.parse(text) as T)),
    serialize: (value) => (value === undefined ? undefined : JSON.stringify(value)),
  };
}
