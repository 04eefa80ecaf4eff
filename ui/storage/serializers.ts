/** Pairs of functions between a setting's value and its stored text; undefined means absent. */
export interface Serializer<T> {
  readonly deserialize: (text: string) => T | undefined;
  readonly serialize: (value: T | undefined) => string | undefined;
}

export const plainSerializer: Serializer<string> = {
  deserialize: (text) => text,
  serialize: (value) => value,
};

export const numberSerializer: Serializer<number> = {
  deserialize: (text) => {
    if (text.trim() === '') return undefined;
    const value = Number(text);
    return Number.isNaN(value) ? undefined : value;
  },
  serialize: (value) => (value === undefined ? undefined : String(value)),
};

/** JSON pair; bad JSON throws from `deserialize`, which the persisted-state binding treats as absent. */
export function jsonSerializer<T>(): Serializer<T> {
  return {
    deserialize: (text) => (text === '' ? undefined : (JSON.parse(text) as T)),
    serialize: (value) => (value === undefined ? undefined : JSON.stringify(value)),
  };
}
