// The persisted client state: one record under key "state" of the shell's store file, or in
// local storage in preview mode.
import { isJsonObject as isRecord } from '$lib/base/json';
import * as host from '$lib/host';
import type { KeyValueStore, StoreDamage, StoreOptions } from '$lib/host';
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
  settings?: { autoConnect: boolean; allowLan?: boolean; failover?: boolean; lockdown?: boolean };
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
    if (typeof s.failover === 'boolean') state.settings.failover = s.failover;
    if (typeof s.lockdown === 'boolean') state.settings.lockdown = s.lockdown;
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
let untoldDamage: StoreDamage | null = null;

/** The store file, opened at most once per run; a failed open is tried again by the next caller. */
export function openStateStore(): Promise<KeyValueStore> {
  if (opened === null) {
    const attempt = storage.openStore(STORE_FILE, { autoSave: true });
    opened = attempt;
    attempt.then((store) => {
      if (store.damage) untoldDamage = store.damage;
    }, () => undefined);
    attempt.catch(() => {
      if (opened === attempt) opened = null;
    });
  }
  return opened;
}

/** Forgets the opened store file (tests, or after swapping `storage`). */
export function forgetStateStore(): void {
  opened = null;
  untoldDamage = null;
}

/** The damaged state file the host moved aside when the store was opened, handed out once. */
export function takeStoreDamage(): StoreDamage | null {
  const damage = untoldDamage;
  untoldDamage = null;
  return damage;
}

/** What the user reads when the saved state could not be read and was reset. */
export function storeResetNotice(damage: StoreDamage): string {
  return `Сохранённые настройки не удалось прочитать, поэтому они сброшены. Копия прежнего файла сохранена: ${damage.keptAside}`;
}

/** What the user reads when the state file cannot be opened at all; nothing is saved over it. */
export function storeUnavailableNotice(error: unknown): string {
  const reason = error instanceof Error && error.message ? error.message : String(error);
  return `Не удалось открыть файл сохранённых настроек (${reason}). Пока он недоступен, изменения не сохраняются.`;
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
