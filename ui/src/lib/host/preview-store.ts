// The key-value store outside the shell: the same interface over the browser's local
// storage, one JSON record per store file.
import { isJsonObject } from '$lib/base/json';
import type { KeyValueStore, StoreOptions } from './types';

const PREFIX = 'veyra-store:';

function readRecord(storage: Storage, key: string): Record<string, unknown> | null {
  try {
    const text = storage.getItem(key);
    if (text === null) return null;
    const value: unknown = JSON.parse(text);
    return isJsonObject(value) ? value : null;
  } catch {
    return null;
  }
}

function clone<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}

export function createLocalStore(
  file: string,
  options: StoreOptions,
  storage: () => Storage = () => window.localStorage,
): KeyValueStore {
  const key = PREFIX + file;
  const defaults = clone(options.defaults ?? {});
  const load = (): Map<string, unknown> =>
    new Map(Object.entries({ ...defaults, ...(readRecord(storage(), key) ?? {}) }));
  let data = load();

  const save = async (): Promise<void> => {
    storage().setItem(key, JSON.stringify(Object.fromEntries(data)));
  };
  const changed = async (): Promise<void> => {
    if (options.autoSave) await save();
  };

  return {
    async get<T = unknown>(k: string) {
      return data.has(k) ? clone(data.get(k) as T) : undefined;
    },
    async set(k, value) {
      data.set(k, clone(value === undefined ? null : value));
      await changed();
    },
    async has(k) {
      return data.has(k);
    },
    async delete(k) {
      const had = data.delete(k);
      if (had) await changed();
      return had;
    },
    async clear() {
      data.clear();
      await changed();
    },
    async reset() {
      data = new Map(Object.entries(clone(defaults)));
      await changed();
    },
    async keys() {
      return [...data.keys()];
    },
    async values() {
      return [...data.values()].map(clone);
    },
    async entries() {
      return [...data.entries()].map(([k, v]) => [k, clone(v)] as [string, unknown]);
    },
    async length() {
      return data.size;
    },
    async reload() {
      data = load();
    },
    save,
  };
}
