// An in-memory stand-in for the shell's key-value store file, for pure unit tests.
import type { KeyValueStore } from '$lib/host';

export class MemoryStore implements Pick<KeyValueStore, 'get' | 'set' | 'save'> {
  data = new Map<string, unknown>();
  saves = 0;
  failSave = false;
  async get<T>(key: string): Promise<T | undefined> {
    return structuredClone(this.data.get(key)) as T | undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    this.data.set(key, structuredClone(value));
  }
  async save(): Promise<void> {
    if (this.failSave) throw new Error('disk full');
    this.saves++;
  }
}

/**
 * Makes the store's first write slow to land, as when the host runs two calls on different
 * threads and finishes the older one last; each write keeps the value it was handed.
 */
export function slowFirstWrite(store: MemoryStore, delayMs = 20): void {
  let calls = 0;
  const set = store.set.bind(store);
  store.set = async (key, value) => {
    const slow = ++calls === 1;
    const copy = structuredClone(value);
    if (slow) await new Promise((r) => setTimeout(r, delayMs));
    await set(key, copy);
  };
}
