import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { KeyValueStore } from '$lib/host';
import {
  account,
  defaultState,
  dnsSettings,
  exclusions,
  forgetStateStore,
  hydrateStores,
  navigation,
  onboarding,
  persistState,
  persistStores,
  profiles,
  settings,
  storage,
  theme,
  type Profile,
} from './index';
import { MemoryStore, slowFirstWrite } from './testing/memory-store';

const original = { ...storage };
let store: MemoryStore;

function resetStores() {
  Object.assign(onboarding, {
    complete: false,
    hydrating: true,
    bootstrapUserId: null,
    bootstrapEmail: null,
    bootstrapDeviceId: null,
    bootstrapInviteCode: null,
    notice: null,
  });
  profiles.active = null;
  profiles.chosen = null;
  profiles.imported = [];
  theme.choice = 'dark';
  dnsSettings.preset = 'cloudflare';
  exclusions.domains = [];
  settings.autoConnect = false;
  settings.allowLan = true;
  settings.failover = true;
  navigation.currentPage = 'home';
  account.reset();
}

beforeEach(() => {
  resetStores();
  forgetStateStore();
  store = new MemoryStore();
  storage.insideShell = () => true;
  storage.openStore = async () => store as unknown as KeyValueStore;
});
afterEach(() => Object.assign(storage, original));

const U = '6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01';
const imported = (id: string, extra: Record<string, unknown> = {}): Profile => ({
  id,
  name: id,
  country: 'NL',
  city: 'c',
  address: 'h:1',
  transport: 'VLESS+Reality',
  rawConfig: `vless://${U}@h:1`,
  kind: 'vless',
  ...extra,
});

// Profiles usable without being imported, as the quick locations are.
const offered = [imported('quick:de-fra-hy2', { kind: 'hysteria2', city: 'Франкфурт' })];

async function hydrateFrom(state: unknown) {
  store.data.set('state', state);
  await hydrateStores(() => offered);
}

describe('hydrateStores', () => {
  it('a version 2 state loads as the default state', async () => {
    await hydrateFrom({ version: 2, onboardingComplete: true, profiles: [imported('a')], activeProfileId: 'a', theme: 'light', dnsPreset: 'google' });
    expect([onboarding.complete, profiles.imported.length, profiles.active, theme.choice, dnsSettings.preset]).toEqual([false, 0, null, 'dark', 'cloudflare']);
    expect(onboarding.hydrating).toBe(false);
  });

  it.each<[string, Record<string, unknown>, string | null]>([
    ['a quick location id restores that row with nothing imported', { activeProfileId: 'quick:de-fra-hy2' }, 'quick:de-fra-hy2'],
    ['an imported id wins', { profiles: [imported('a'), imported('b')], activeProfileId: 'b' }, 'b'],
    ['an id that no longer exists gives none', { profiles: [imported('a'), imported('b')], activeProfileId: 'gone' }, null],
    ['an unknown quick id gives none', { profiles: [imported('a')], activeProfileId: 'quick:xx' }, null],
    ['no id takes the first imported', { profiles: [imported('a'), imported('b')] }, 'a'],
    ['an empty id takes the first imported', { profiles: [imported('a')], activeProfileId: '' }, 'a'],
    ['no id and nothing imported gives none', {}, null],
  ])('%s', async (_n, members, activeId) => {
    await hydrateFrom({ version: 1, ...members });
    expect(profiles.active?.id ?? null).toBe(activeId);
  });

  it('restores an offered profile as it is offered, without importing it', async () => {
    await hydrateFrom({ version: 1, activeProfileId: 'quick:de-fra-hy2' });
    expect(profiles.active).toEqual(offered[0]);
    expect(profiles.imported).toEqual([]);
  });

  it('fills every store and falls back where the stored value is unusable', async () => {
    await hydrateFrom({
      version: 1,
      onboardingComplete: true,
      bootstrapUserId: 'u1',
      bootstrapInviteCode: 'CODE',
      bootstrapEmail: 7,
      theme: 'sepia',
      dnsPreset: 'opendns',
      exclusionDomains: ['a.example', 3],
      settings: { autoConnect: 'true' },
    });
    expect({
      complete: onboarding.complete,
      ids: [onboarding.bootstrapUserId, onboarding.bootstrapEmail, onboarding.bootstrapDeviceId, onboarding.bootstrapInviteCode],
      theme: theme.choice,
      preset: dnsSettings.preset,
      domains: exclusions.domains,
      settings: [settings.autoConnect, settings.allowLan],
    }).toEqual({
      complete: true,
      ids: ['u1', null, null, 'CODE'],
      theme: 'dark',
      preset: 'cloudflare',
      domains: ['a.example'],
      settings: [false, true],
    });
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });

  it('keeps defaults, finishes and says why when the store cannot be opened', async () => {
    storage.openStore = async () => {
      throw new Error('could not read /data/korrin.store.json: Is a directory');
    };
    await hydrateStores(() => offered);
    expect([onboarding.hydrating, onboarding.complete, profiles.active, settings.allowLan]).toEqual([false, false, null, true]);
    expect(onboarding.notice).toBe(
      'Не удалось открыть файл сохранённых настроек (could not read /data/korrin.store.json: Is a directory). ' +
        'Пока он недоступен, изменения не сохраняются.',
    );
  });

  it('tells once that a damaged state file was reset and where its copy is', async () => {
    const damaged = Object.assign(store, { damage: { keptAside: '/data/korrin.store.json.unreadable', reason: 'syntax error' } });
    storage.openStore = async () => damaged as unknown as KeyValueStore;
    await hydrateStores(() => []);
    expect(onboarding.notice).toBe(
      'Сохранённые настройки не удалось прочитать, поэтому они сброшены. Копия прежнего файла сохранена: /data/korrin.store.json.unreadable',
    );
    onboarding.notice = null;
    await hydrateStores(() => []);
    expect(onboarding.notice).toBeNull();
  });
});

describe('persistStores', () => {
  it('writes the stores in order, only non-empty identity members, a quick location only by id', async () => {
    onboarding.complete = true;
    onboarding.bootstrapUserId = 'u1';
    onboarding.bootstrapEmail = '';
    onboarding.bootstrapDeviceId = 'd1';
    profiles.imported = [imported('a', { relayConfigs: ['vless://r'], extra: { x: 1 } })];
    profiles.active = { ...imported('quick:nl-ams-ws'), kind: 'vless' };
    theme.choice = 'system';
    dnsSettings.preset = 'quad9';
    exclusions.domains = ['b.example', ''];
    settings.autoConnect = true;
    settings.allowLan = false;
    settings.failover = false;
    await persistStores();
    expect(JSON.stringify(store.data.get('state'))).toBe(
      JSON.stringify({
        version: 1,
        onboardingComplete: true,
        profiles: [imported('a', { relayConfigs: ['vless://r'], extra: { x: 1 } })],
        activeProfileId: 'quick:nl-ams-ws',
        theme: 'system',
        bootstrapUserId: 'u1',
        bootstrapDeviceId: 'd1',
        dnsPreset: 'quad9',
        exclusionDomains: ['b.example', ''],
        settings: { autoConnect: true, allowLan: false, failover: false },
      }),
    );
    expect(store.saves).toBe(1);
  });

  it('survives a restart: LAN access off, extra profile members, the active profile', async () => {
    profiles.imported = [imported('a'), imported('b', { relayConfigs: ['  ', `vless://${U}@r:2`], note: 'kept' })];
    profiles.active = profiles.imported[1];
    settings.allowLan = false;
    exclusions.domains = ['x.example'];
    await persistStores();

    resetStores();
    await hydrateStores(() => offered);
    expect(settings.allowLan).toBe(false);
    expect(exclusions.domains).toEqual(['x.example']);
    expect(profiles.active).toEqual(imported('b', { relayConfigs: ['  ', `vless://${U}@r:2`], note: 'kept' }));
    expect(profiles.active).toBe(profiles.imported[1]);
  });

  it("keeps the user's own location while one the client moved to carries the traffic", async () => {
    profiles.imported = [imported('a'), imported('b')];
    profiles.chosen = profiles.imported[0];
    profiles.active = profiles.imported[1];
    await persistStores();

    resetStores();
    await hydrateStores(() => offered);
    expect(profiles.active).toBe(profiles.imported[0]);
    expect(profiles.chosen).toBeNull();
  });

  it('passes a save failure to the caller', async () => {
    store.failSave = true;
    await expect(persistStores()).rejects.toThrow('disk full');
  });

  it('keeps the newest state when two saves overlap and the host finishes the older one last', async () => {
    slowFirstWrite(store);
    settings.autoConnect = true;
    const first = persistStores();
    settings.allowLan = false;
    const second = persistStores();
    await Promise.all([first, second]);
    expect((store.data.get('state') as { settings: unknown }).settings).toEqual({ autoConnect: true, allowLan: false, failover: true });
  });

  // A given state (the sign-in's) and the stores, saved in either order while the first write is
  // slow to land: the one issued last is what the store keeps.
  it.each([
    ['a given state, then the stores', 'stores'],
    ['the stores, then a given state', 'given'],
  ] as const)('%s: the later save wins', async (_order, later) => {
    slowFirstWrite(store);
    theme.choice = 'light';
    const given = { ...defaultState(), onboardingComplete: true, bootstrapInviteCode: 'VEYRA-DEMO-2026' };
    const saves = later === 'stores' ? [persistState(given), persistStores()] : [persistStores(), persistState(given)];
    await Promise.all(saves);
    const kept = store.data.get('state') as { theme: string; bootstrapInviteCode?: string };
    expect(kept).toMatchObject(later === 'stores' ? { theme: 'light' } : { theme: 'dark', bootstrapInviteCode: 'VEYRA-DEMO-2026' });
    expect(store.saves).toBe(2);
  });

  it('a failed save does not stop the next one', async () => {
    store.failSave = true;
    const failed = persistStores();
    settings.allowLan = false;
    const next = persistStores();
    await expect(failed).rejects.toThrow('disk full');
    store.failSave = false;
    await next.catch(() => undefined);
    await persistStores();
    expect((store.data.get('state') as { settings: { allowLan: boolean } }).settings.allowLan).toBe(false);
  });
});
