import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { isLinkParseError } from '$lib/links';
import { amneziaText, hysteria2Link, vlessLink } from '$lib/links/testing/arbitraries';
import type { Profile } from '$lib/state/profile';
import { generateSingboxConfig, isIpLiteral, type ConfigOptions } from './index';

type Doc = {
  outbounds: Record<string, unknown>[];
  endpoints?: Record<string, unknown>[];
  dns: { servers: { tag: string }[] };
  route: { final: string };
};

const profileArb = fc.oneof(
  fc.tuple(vlessLink, fc.option(fc.array(fc.oneof(vlessLink, fc.constant('  ')), { maxLength: 3 }), { nil: undefined })).map(
    ([rawConfig, relayConfigs]) => ({ kind: 'vless' as const, rawConfig, ...(relayConfigs ? { relayConfigs } : {}) }),
  ),
  hysteria2Link.map((rawConfig) => ({ kind: 'hysteria2' as const, rawConfig })),
  amneziaText.map((rawConfig) => ({ kind: 'amneziawg' as const, rawConfig })),
);
const optionsArb: fc.Arbitrary<ConfigOptions> = fc.record(
  {
    dnsServer: fc.constantFrom('1.1.1.1', '9.9.9.9', ''),
    excludeDomains: fc.array(fc.constantFrom('', ' ', 'bank.example'), { maxLength: 3 }),
    allowLan: fc.boolean(),
    resolvedHosts: fc.constantFrom<Record<string, string>[]>({}, { 'edge.example.net': '192.0.2.1' }, { 'awg.example.net': '192.0.2.2' }),
  },
  { requiredKeys: [] },
);

describe('generateSingboxConfig over many links', () => {
  it('builds a consistent document or fails with a parse error, never anything else', () => {
    fc.assert(
      fc.property(profileArb, optionsArb, (p, options) => {
        let doc: Doc;
        try {
          doc = generateSingboxConfig(p as Pick<Profile, 'kind' | 'rawConfig' | 'relayConfigs'>, options) as unknown as Doc;
        } catch (e) {
          if (isLinkParseError(e) || e instanceof URIError) return;
          throw e;
        }
        const text = JSON.stringify(doc);
        expect(JSON.parse(text)).toEqual(doc);
        expect(text).not.toContain('null');
        expect(doc.route.final).toBe('vpn-out');
        const tags = [...doc.outbounds, ...(doc.endpoints ?? [])].map((o) => o.tag);
        expect(new Set(tags).size).toBe(tags.length);
        expect(tags.filter((t) => t === 'vpn-out')).toHaveLength(1);
        // A host-name server needs the local resolver, and only then is it there.
        const named = doc.outbounds.filter((o) => typeof o.server === 'string' && !isIpLiteral(o.server));
        expect(doc.dns.servers.some((s) => s.tag === 'resolver-bootstrap')).toBe(named.length > 0);
        for (const o of doc.outbounds) expect('domain_resolver' in o).toBe(named.includes(o));
      }),
      { numRuns: 1500 },
    );
  });
});
