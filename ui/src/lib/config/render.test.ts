import { afterEach, describe, expect, it } from 'vitest';
import { dnsSettings, exclusions, profiles, settings } from '$lib/state/stores.svelte';
import type { Profile } from '$lib/state/profile';
import { renderConfigJson } from './index';

const U = '6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01';
const p = (kind: Profile['kind'], rawConfig: string): Profile => ({ id: 'x', name: 'n', country: 'NL', city: 'c', address: '', transport: 't', rawConfig, kind });

afterEach(() => {
  profiles.active = null;
  dnsSettings.preset = 'cloudflare';
  exclusions.domains = [];
  settings.allowLan = true;
});

describe('renderConfigJson', () => {
  it('needs an active profile', () => {
    expect(() => renderConfigJson()).toThrow(new Error('Нет активного профиля — импортируйте сначала'));
  });

  it.each([
    ['vless', `vless://${U}@h.example`, 'Профиль некорректен: Invalid vless:// URL: missing :port'],
    ['hysteria2', 'hy2://@h:1', 'Профиль некорректен: Некорректная ссылка hy2://: пустой пароль'],
    ['amneziawg', '[Peer]', 'Профиль некорректен: Invalid AmneziaWG config: input must start with [Interface] (WG .conf) or vpn:// (Amnezia URL)'],
  ] as const)('reports a bad %s profile', (kind, raw, message) => {
    profiles.active = p(kind, raw);
    let caught: unknown;
    try {
      renderConfigJson();
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(Error);
    expect((caught as Error).name).toBe('Error');
    expect((caught as Error).message).toBe(message);
  });

  it('lets the decoder error through unchanged', () => {
    profiles.active = p('vless', `vless://${U}@h:1#%zz`);
    expect(() => renderConfigJson()).toThrow(URIError);
  });

  it('uses the DNS preset, exclusions, LAN access and resolved hosts from the stores', () => {
    profiles.active = p('vless', `vless://${U}@h.example:443?type=ws#Амстердам`);
    dnsSettings.preset = 'adguard';
    exclusions.domains = ['  ', 'сбер.рф', 'a"b.example'];
    settings.allowLan = false;
    const text = renderConfigJson({ 'h.example': '192.0.2.5' });
    // Compact, non-ASCII written as is, only the escapes JSON needs.
    expect(text).not.toMatch(/\s/);
    expect(text).toContain('"server":"94.140.14.14"');
    expect(text).toContain('"domain_suffix":["сбер.рф","a\\"b.example"]');
    expect(text).toContain('"route_exclude_address":["192.0.2.5/32"]');
    expect(text).toContain('"transport":{"type":"ws","headers":{"Host":"h.example"}}');
    expect(JSON.parse(text).outbounds[0].server).toBe('192.0.2.5');
  });

  it('takes the empty map when none is given', () => {
    profiles.active = p('hysteria2', 'hy2://pw@h.example:443');
    expect(JSON.parse(renderConfigJson()).outbounds[0]).toMatchObject({ server: 'h.example', domain_resolver: 'resolver-bootstrap' });
  });
});

describe('renderConfigJson with the location to come back to', () => {
  const hy2 = { ...p('hysteria2', 'hy2://pw@203.0.113.30:443?sni=h.example'), id: 'hel' };
  const vless = { ...p('vless', `vless://${U}@198.51.100.9:443?security=reality&sni=s.example&pbk=K`), id: 'ams' };
  const outboundTags = (json: string) => (JSON.parse(json) as { outbounds: { tag: string }[] }).outbounds.map((o) => o.tag);

  it.each<[string, Profile | null, string[]]>([
    ['another location: carried', vless, ['vpn-out', 'return-check', 'direct']],
    ['the location in use itself: nothing to come back to', hy2, ['vpn-out', 'direct']],
    ['none', null, ['vpn-out', 'direct']],
  ])('%s', (_name, returnTo, expected) => {
    profiles.active = hy2;
    expect(outboundTags(renderConfigJson({}, returnTo))).toEqual(expected);
  });
});
