// The persisted client state: one record under key "state" of the shell's store file, or in
// local storage in preview mode.
import { isJsonObject as isRecord } from '$lib/base/json';
import * as host from '$lib/host';
import type { KeyValueStore, StoreOptions } from '$lib/host';
import type { Profile } from './profile';

export type ThemeName = 'light' | 'dark' | 'system';
export type DnsPresetName = 'cloudflare' | 'google' | 'quad9' | 'adguard';

export interface ClientState {
  version: 1;
  onboardingComplete: boolean;
  profiles: Profile[];
  activeProfileId: string | null;
  theme: ThemeName;
  bootstrapUserId?: string;
  bootstrapEmail?: string;
  bootstrapDeviceId?: string;
  bootstrapInviteCode?: string;
  dnsPreset?: string;
  exclusionDomains?: string[];
  settings?: { autoConnect: boolean; allowLan?: boolean };
}

export const STORE_FILE = 'korrin.store.json';
export const STATE_KEY = 'state';
export const LOCAL_STORAGE_KEY = 'korrin-state-v1';

const THEMES: readonly string[] = ['light', 'dark', 'system'];
const DNS_PRESETS: readonly string[] = ['cloudflare', 'google', 'quad9', 'adguard'];
const KINDS: readonly string[] = ['vless', 'amneziawg', 'hysteria2'];
const IDENTITY_KEYS = ['bootstrapUserId', 'bootstrapEmail', 'bootstrapDeviceId', 'bootstrapInviteCode'] as const;

export function defaultState(): ClientState {
  return { version: 1, onboardingComplete: false, profiles: [], activeProfileId: null, theme: 'dark' };
}


function isStoredProfile(p: unknown): p is Profile {
  return isRecord(p) && typeof p.id === 'string' && typeof p.kind === 'string' && KINDS.includes(p.kind) && typeof p.rawConfig === 'string';
}

/** Whatever was stored, as a valid state; anything of another version is the default state. */
export function sanitizeState(value: unknown): ClientState {
  if (!isRecord(value) || value.version !== 1) return defaultState();
  const state: ClientState = {
    version: 1,
    onboardingComplete: value.onboardingComplete === true,
    // Profiles keep every member they were stored with.
    profiles: Array.isArray(value.profiles) ? value.profiles.filter(isStoredProfile) : [],
    activeProfileId: typeof value.activeProfileId === 'string' ? value.activeProfileId : null,
    theme: typeof value.theme === 'string' && THEMES.includes(value.theme) ? (value.theme as ThemeName) : 'dark',
  };
  for (const key of IDENTITY_KEYS) {
    const v = value[key];
    if (typeof v === 'string') state[key] = v;
  }
  if (typeof value.dnsPreset === 'string' && DNS_PRESETS.includes(value.dnsPreset)) state.dnsPreset = value.dnsPreset;
  if (Array.isArray(value.exclusionDomains)) {
    state.exclusionDomains = value.exclusionDomains.filter((d): d is string => typeof d === 'string');
  }
  if (isRecord(value.settings)) {
    const s = value.settings;
    state.settings = { autoConnect: s.autoConnect === true };
    if (typeof s.allowLan === 'boolean') state.settings.allowLan = s.allowLan;
  }
  return state;
}

export type StoreOpener = (file: string, options: StoreOptions) => Promise<KeyValueStore>;

/** Where the state lives; tests swap these for stand-ins. */
export const storage = {
  insideShell: (): boolean => host.isInsideShell(),
  openStore: ((file, options) => host.openStore(file, options)) as StoreOpener,
  local: (): Storage => window.localStorage,
};

let opened: Promise<KeyValueStore> | null = null;

/** The store file, opened at most once per run; a failed open is tried again by the next caller. */
export function openStateStore(): Promise<KeyValueStore> {
  if (opened === null) {
    const attempt = storage.openStore(STORE_FILE, { autoSave: true });
    opened = attempt;
    attempt.catch(() => {
      if (opened === attempt) opened = null;
    });
  }
  return opened;
}

/** Forgets the opened store file (tests, or after swapping `storage`). */
export function forgetStateStore(): void {
  opened = null;
}

export async function loadState(): Promise<ClientState> {
  if (storage.insideShell()) {
    const store = await openStateStore();
    return sanitizeState(await store.get(STATE_KEY));
  }
  try {
    const text = storage.local().getItem(LOCAL_STORAGE_KEY);
    return text === null ? defaultState() : sanitizeState(JSON.parse(text));
  } catch {
    return defaultState();
  }
}

export async function saveState(state: ClientState): Promise<void> {
  if (storage.insideShell()) {
    const store = await openStateStore();
    await store.set(STATE_KEY, state);
    await store.save();
    return;
  }
  try {
    storage.local().setItem(LOCAL_STORAGE_KEY, JSON.stringify(state));
  } catch {
    // Preview mode only: an unwritable local storage costs the saved state, nothing else.
  }
}
