import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { KeyValueStore, StoreOptions } from '$lib/host';
import {
  defaultState,
  forgetStateStore,
  loadState,
  openStateStore,
  sanitizeState,
  storage,
  type ClientState,
} from './index';
import { saveState } from './client-state';
import { MemoryStore } from './testing/memory-store';

const original = { ...storage };
let opens: [string, StoreOptions][] = [];

function useShell(store: MemoryStore | Error) {
  storage.insideShell = () => true;
  storage.openStore = async (file, options) => {
    opens.push([file, options]);
    if (store instanceof Error) throw store;
    return store as unknown as KeyValueStore;
  };
}

beforeEach(() => {
  opens = [];
  forgetStateStore();
  localStorage.clear();
});
afterEach(() => Object.assign(storage, original));

const profile = (extra: Record<string, unknown> = {}) => ({ id: 'a', kind: 'vless', rawConfig: 'vless://x', ...extra });

describe('sanitizeState', () => {
  it.each<[string, unknown]>([
    ['null', null],
    ['a number', 5],
    ['a list', [{ version: 1 }]],
    ['version 2', { version: 2, onboardingComplete: true, profiles: [profile()], theme: 'light' }],
    ['version as text', { version: '1', onboardingComplete: true }],
    ['no version', { onboardingComplete: true }],
  ])('%s gives the default state', (_n, value) => {
    expect(sanitizeState(value)).toEqual(defaultState());
  });

  it('keeps members in order and only when valid', () => {
    const state = sanitizeState({
      settings: { autoConnect: 'true', allowLan: 'no', extra: 1 },
      exclusionDomains: [' a.example ', 5, 'a.example', null, ''],
      dnsPreset: 'google',
      bootstrapInviteCode: 'CODE',
      bootstrapEmail: 42,
      bootstrapUserId: '',
      theme: 'system',
      activeProfileId: 7,
      profiles: [
        profile({ relayConfigs: ['vless://r'], note: { deep: true } }),
        profile({ id: 1 }),
        profile({ kind: 'wireguard' }),
        profile({ rawConfig: null }),
        [profile()],
        'x',
        profile({ id: 'b', kind: 'amneziawg' }),
      ],
      onboardingComplete: 'yes',
      version: 1,
    });
    expect(JSON.stringify(state)).toBe(
      JSON.stringify({
        version: 1,
        onboardingComplete: false,
        profiles: [profile({ relayConfigs: ['vless://r'], note: { deep: true } }), profile({ id: 'b', kind: 'amneziawg' })],
        activeProfileId: null,
        theme: 'system',
        bootstrapUserId: '',
        bootstrapInviteCode: 'CODE',
        dnsPreset: 'google',
        exclusionDomains: [' a.example ', 'a.example', ''],
        settings: { autoConnect: false },
      }),
    );
  });

  it.each<[string, Record<string, unknown>, Partial<ClientState>]>([
    ['unknown theme', { theme: 'solarized' }, { theme: 'dark' }],
    ['unknown preset dropped', { dnsPreset: 'yandex' }, {}],
    ['profiles not a list', { profiles: { a: profile() } }, { profiles: [] }],
    ['exclusions not a list dropped', { exclusionDomains: 'a.example' }, {}],
    ['settings a list dropped', { settings: [true] }, {}],
    ['allowLan false kept', { settings: { autoConnect: true, allowLan: false } }, { settings: { autoConnect: true, allowLan: false } }],
    ['failover off kept', { settings: { autoConnect: false, failover: false } }, { settings: { autoConnect: false, failover: false } }],
    ['failover not a flag dropped', { settings: { autoConnect: false, failover: 'no' } }, { settings: { autoConnect: false } }],
    ['lockdown on kept', { settings: { autoConnect: false, lockdown: true } }, { settings: { autoConnect: false, lockdown: true } }],
  ])('%s', (_n, members, want) => {
    expect(sanitizeState({ version: 1, ...members })).toEqual({ ...defaultState(), ...want });
  });
});

describe('sanitizeState over arbitrary stored values', () => {
  const member = fc.oneof(fc.jsonValue(), fc.constantFrom('light', 'system', 'google', true, 1));
  const storedProfile = fc.record(
    { id: fc.oneof(fc.string(), fc.integer()), kind: fc.constantFrom('vless', 'hysteria2', 'amneziawg', 'x'), rawConfig: fc.oneof(fc.string(), fc.constant(null)), extra: fc.jsonValue() },
    { requiredKeys: [] },
  );
  const stored = fc.oneof(
    fc.jsonValue(),
    fc.record(
      {
        version: fc.constantFrom(1, 2, '1'),
        onboardingComplete: member,
        profiles: fc.oneof(member, fc.array(fc.oneof(storedProfile, fc.jsonValue()), { maxLength: 4 })),
        activeProfileId: member,
        theme: member,
        bootstrapEmail: member,
        dnsPreset: member,
        exclusionDomains: fc.oneof(member, fc.array(fc.jsonValue(), { maxLength: 4 })),
        settings: fc.oneof(member, fc.record({ autoConnect: member, allowLan: member }, { requiredKeys: [] })),
      },
      { requiredKeys: ['version'] },
    ),
  );

  it('gives a state that sanitises to itself and survives JSON', () => {
    fc.assert(
      fc.property(stored, (value) => {
        const state = sanitizeState(value);
        expect(sanitizeState(state)).toEqual(state);
        const text = JSON.stringify(state);
        expect(JSON.stringify(sanitizeState(JSON.parse(text)))).toBe(text);
        expect(state.version).toBe(1);
      }),
      { numRuns: 1000 },
    );
  });
});

describe('inside the shell', () => {
  it('opens the store file once with automatic saving and no defaults', async () => {
    const store = new MemoryStore();
    useShell(store);
    const [a, b] = await Promise.all([openStateStore(), openStateStore()]);
    await loadState();
    expect(a).toBe(b);
    expect(opens).toEqual([['korrin.store.json', { autoSave: true }]]);
  });

  it('tries to open again after a failed open', async () => {
    useShell(new Error('locked'));
    await expect(loadState()).rejects.toThrow('locked');
    const store = new MemoryStore();
    useShell(store);
    expect(await loadState()).toEqual(defaultState());
    expect(opens).toHaveLength(2);
  });

  it('saves under "state", saves the file, and reads it back sanitised', async () => {
    const store = new MemoryStore();
    useShell(store);
    const state: ClientState = { ...defaultState(), theme: 'light', settings: { autoConnect: true, allowLan: false } };
    await saveState(state);
    expect(store.data.get('state')).toEqual(state);
    expect(store.saves).toBe(1);
    store.data.set('state', { ...state, theme: 'neon' });
    expect(await loadState()).toEqual({ ...state, theme: 'dark' });
  });

  it('lets store failures reach the caller', async () => {
    const store = new MemoryStore();
    store.failSave = true;
    useShell(store);
    await expect(saveState(defaultState())).rejects.toThrow('disk full');
  });
});

describe('in preview mode', () => {
  beforeEach(() => {
    storage.insideShell = () => false;
  });

  it.each<[string, string | null, ClientState]>([
    ['no entry', null, defaultState()],
    ['unreadable JSON', '{"version":1,', defaultState()],
    ['a stored state', JSON.stringify({ version: 1, theme: 'light', onboardingComplete: true }), { ...defaultState(), theme: 'light', onboardingComplete: true }],
  ])('loads %s', async (_n, text, want) => {
    if (text !== null) localStorage.setItem('korrin-state-v1', text);
    expect(await loadState()).toEqual(want);
  });

  it('round-trips through local storage without opening the store file', async () => {
    const state: ClientState = { ...defaultState(), exclusionDomains: ['a.example'] };
    await saveState(state);
    expect(JSON.parse(localStorage.getItem('korrin-state-v1')!)).toEqual(state);
    expect(await loadState()).toEqual(state);
    expect(opens).toEqual([]);
  });

  it('never raises when local storage fails', async () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    } as unknown as Storage;
    storage.local = () => broken;
    await expect(saveState(defaultState())).resolves.toBeUndefined();
    expect(await loadState()).toEqual(defaultState());
  });
});
