import { describe, expect, it } from 'vitest';
import type { KeyValueStore } from '$lib/host';
import { settings } from '$lib/settings';
import { forgetStateStore, hydrateStores, profiles, storage } from '$lib/state';
import { MemoryStore } from '$lib/state/testing/memory-store';
import {
  addressOfLink,
  buildQuickLocations,
  isQuickLocationId,
  isSecureProfile,
  QUICK_LOCATIONS,
  quickLocationProfiles,
  serverEndpointOf,
} from './index';

describe('quick locations', () => {
  it('rows in order with their fixed columns and the deployment links', () => {
    expect(QUICK_LOCATIONS.map((q) => [q.profile.id, q.profile.country, q.profile.city, q.profile.kind, q.profile.transport, q.measuredMbps])).toEqual([
      ['quick:nl-ams-ws', 'NL', 'Амстердам', 'vless', 'VLESS + WebSocket', 8.4],
      ['quick:at-vie-tcp', 'AT', 'Вена', 'vless', 'VLESS + TCP', 5.9],
      ['quick:de-fra-hy2', 'DE', 'Франкфурт', 'hysteria2', 'Hysteria2 + QUIC', 4],
      ['quick:ee-tll-ws', 'EE', 'Таллин', 'vless', 'VLESS + WebSocket', 1.7],
      ['quick:us-lax-ws', 'US', 'Лос-Анджелес', 'vless', 'VLESS + WebSocket', 5],
    ]);
    for (const q of QUICK_LOCATIONS) {
      const rowId = q.profile.id.slice('quick:'.length);
      expect(q.profile).toMatchObject({ name: q.profile.city, locationId: q.profile.id, rawConfig: settings.quickLocations[rowId] });
      // The shipped links must parse, or the row could never connect.
      const ep = serverEndpointOf(q.profile);
      expect(ep).not.toBeNull();
      expect(q.profile.address).toBe(`${ep!.host}:${ep!.port}`);
    }
    expect(QUICK_LOCATIONS.map((q) => serverEndpointOf(q.profile)!.port)).toEqual([8443, 443, 443, 8443, 8443]);
  });

  it('a row whose deployment link is missing gets an empty link and address', () => {
    const rows = buildQuickLocations({ 'nl-ams-ws': 'vless://u@h.example:1?type=ws#x' });
    expect(rows[0].profile.address).toBe('h.example:1');
    expect(rows[1].profile).toMatchObject({ rawConfig: '', address: '' });
  });

  it.each([
    ['vless://u@h:8443?type=ws#nl', 'h:8443'],
    ['vless://u@h:8443#a?b', 'h:8443'],
    ['hy2://p@[2001:db8::1]:443?sni=x', '[2001:db8::1]:443'],
    ['no at sign', ''],
  ])('address of %s', (link, address) => {
    expect(addressOfLink(link)).toBe(address);
  });

  it('hands out copies', () => {
    quickLocationProfiles()[0].name = 'changed';
    expect(quickLocationProfiles()[0].name).toBe('Амстердам');
  });

  it.each([
    [QUICK_LOCATIONS[0].profile.id, true],
    ['quick:', true],
    ['6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01', false],
    ['Quick:nl', false],
    [null, false],
    [undefined, false],
    [42, false],
  ])('isQuickLocationId(%s) is %s', (value, want) => {
    expect(isQuickLocationId(value)).toBe(want);
  });

  it('marks only encrypted channels as secure', () => {
    expect(QUICK_LOCATIONS.map((q) => isSecureProfile(q.profile))).toEqual([false, false, true, false, false]);
    const U = '6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01';
    expect(
      [
        ['vless', `vless://${U}@h:443?security=reality&sni=s&pbk=k`],
        ['vless', `vless://${U}@h:443?security=tls&sni=s`],
        ['vless', `vless://${U}@h:443?security=reality`],
        ['vless', 'not a link'],
        ['amneziawg', 'anything'],
        ['hysteria2', ''],
      ].map(([kind, rawConfig]) => isSecureProfile({ kind: kind as 'vless', rawConfig })),
    ).toEqual([true, true, false, false, true, true]);
  });
});

describe('serverEndpointOf', () => {
  it.each([
    [null, null],
    [undefined, null],
    [{ kind: 'vless', rawConfig: 'vless://6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01@[2001:db8::1]:443' }, { host: '2001:db8::1', port: 443 }],
    [{ kind: 'vless', rawConfig: 'vless://x@h:443' }, null],
    [{ kind: 'vless', rawConfig: 'vless://6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01@h:1#%zz' }, null],
    [{ kind: 'hysteria2', rawConfig: 'hy2://pw@h.example:0x1BB' }, { host: 'h.example', port: 443 }],
    [{ kind: 'amneziawg', rawConfig: 'vless://whatever' }, null],
  ] as const)('%j → %j', (profile, want) => {
    expect(serverEndpointOf(profile as never)).toEqual(want);
  });
});

describe('a saved quick location at start-up', () => {
  it('is restored as the usable row of the table, without being imported', async () => {
    const store = new MemoryStore();
    store.data.set('state', { version: 1, activeProfileId: 'quick:de-fra-hy2' });
    const original = { ...storage };
    storage.insideShell = () => true;
    storage.openStore = async () => store as unknown as KeyValueStore;
    forgetStateStore();
    try {
      await hydrateStores(quickLocationProfiles);
      expect(profiles.active).toMatchObject({ kind: 'hysteria2', city: 'Франкфурт', address: 'de-fra.quick.example.net:443' });
      expect(profiles.imported).toEqual([]);
    } finally {
      Object.assign(storage, original);
      forgetStateStore();
      profiles.active = null;
    }
  });
});
