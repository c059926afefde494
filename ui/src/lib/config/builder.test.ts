import { describe, expect, it } from 'vitest';
import { settings } from '$lib/settings';
import type { Profile } from '$lib/state/profile';
import {
  assembleConfig,
  buildVlessOutbound,
  dnsServerForPreset,
  generateSingboxConfig,
  generateSingboxConfigMulti,
  isIpLiteral,
  type ConfigOptions,
} from './index';
import { parseVless, VlessParseError } from '$lib/links';

const U = '6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01';
const REALITY = `vless://${U}@edge.example.net:443?type=tcp&security=reality&sni=www.example.com&pbk=PUBKEY&fp=chrome&sid=ab12&flow=xtls-rprx-vision#nl`;
const PRIVATE = ['10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '169.254.0.0/16', '100.64.0.0/10', 'fc00::/7', 'fe80::/10'];

function profile(kind: Profile['kind'], rawConfig: string, extra: Partial<Profile> = {}): Profile {
  return { id: 'p', name: 'n', country: 'NL', city: 'c', address: '', transport: 't', rawConfig, kind, ...extra };
}

const render = (p: Profile, options: ConfigOptions = {}) => JSON.stringify(generateSingboxConfig(p, options));

interface Shape {
  dns?: string;
  localResolver?: boolean;
  exclude?: string[];
  outbounds: string[];
  endpoint?: string;
  domains?: string[];
}

/** The document around the parts a case varies, written out as the core reads it. */
function documentText(s: Shape): string {
  return (
    '{"log":{"level":"fatal","disabled":false},' +
    `"dns":{"servers":[{"tag":"vpn-dns","type":"udp","server":"${s.dns ?? '1.1.1.1'}","server_port":53,"detour":"vpn-out"}` +
    (s.localResolver ? ',{"tag":"resolver-bootstrap","type":"local"}' : '') +
    '],"final":"vpn-dns","strategy":"ipv4_only"},' +
    '"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"__CLASH_API_SECRET__"}},' +
    '"inbounds":[{"type":"tun","tag":"tun-in","address":["172.18.0.1/30","fd00::1/126"],"auto_route":true,"strict_route":false,"stack":"system","interface_name":"veyra0",' +
    (s.exclude ? `"route_exclude_address":${JSON.stringify(s.exclude)},` : '') +
    '"route_exclude_address_set":["geoip-ru"]}],' +
    `"outbounds":[${[...s.outbounds, '{"type":"direct","tag":"direct"}'].join(',')}],` +
    (s.endpoint ? `"endpoints":[${s.endpoint}],` : '') +
    '"route":{"rules":[{"inbound":"tun-in","action":"sniff"},{"protocol":["dns"],"action":"hijack-dns"},' +
    '{"process_name":["tailscaled.exe","tailscale.exe"],"outbound":"direct"},{"ip_is_private":true,"outbound":"direct"},' +
    '{"ip_cidr":["100.64.0.0/10","fd7a:115c:a1e0::/48"],"outbound":"direct"},{"rule_set":["geoip-ru"],"outbound":"direct"}' +
    (s.domains ? `,{"domain_suffix":${JSON.stringify(s.domains)},"outbound":"direct"}` : '') +
    '],"rule_set":[{"type":"local","tag":"geoip-ru","format":"binary","path":"__GEOIP_RU_PATH__"}],"final":"vpn-out","auto_detect_interface":true,"default_mark":22105' +
    (s.localResolver ? ',"default_domain_resolver":"vpn-dns"' : '') +
    '}}'
  );
}

describe('whole documents', () => {
  it('VLESS+Reality whose name was resolved', () => {
    expect(render(profile('vless', REALITY), { resolvedHosts: { 'edge.example.net': '203.0.113.7' } })).toBe(
      '{"log":{"level":"fatal","disabled":false},"dns":{"servers":[{"tag":"vpn-dns","type":"udp","server":"1.1.1.1","server_port":53,"detour":"vpn-out"}],"final":"vpn-dns","strategy":"ipv4_only"},"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"__CLASH_API_SECRET__"}},"inbounds":[{"type":"tun","tag":"tun-in","address":["172.18.0.1/30","fd00::1/126"],"auto_route":true,"strict_route":false,"stack":"system","interface_name":"veyra0","route_exclude_address":["203.0.113.7/32","10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","169.254.0.0/16","100.64.0.0/10","fc00::/7","fe80::/10"],"route_exclude_address_set":["geoip-ru"]}],"outbounds":[{"type":"vless","tag":"vpn-out","server":"203.0.113.7","server_port":443,"uuid":"6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01","flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"PUBKEY","short_id":"ab12"}}},{"type":"direct","tag":"direct"}],"route":{"rules":[{"inbound":"tun-in","action":"sniff"},{"protocol":["dns"],"action":"hijack-dns"},{"process_name":["tailscaled.exe","tailscale.exe"],"outbound":"direct"},{"ip_is_private":true,"outbound":"direct"},{"ip_cidr":["100.64.0.0/10","fd7a:115c:a1e0::/48"],"outbound":"direct"},{"rule_set":["geoip-ru"],"outbound":"direct"}],"rule_set":[{"type":"local","tag":"geoip-ru","format":"binary","path":"__GEOIP_RU_PATH__"}],"final":"vpn-out","auto_detect_interface":true,"default_mark":22105}}',
    );
  });

  const realityOutbound = (server: string, tail = '') =>
    `{"type":"vless","tag":"vpn-out","server":"${server}","server_port":443,"uuid":"${U}","flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"PUBKEY","short_id":"ab12"}}${tail}}`;

  it.each<[string, Profile, ConfigOptions, Shape]>([
    [
      'VLESS+Reality left as a name',
      profile('vless', REALITY),
      {},
      { localResolver: true, exclude: PRIVATE, outbounds: [realityOutbound('edge.example.net', ',"domain_resolver":"resolver-bootstrap"')] },
    ],
    [
      'LAN access off with the server left as a name',
      profile('vless', REALITY),
      { allowLan: false },
      { localResolver: true, outbounds: [realityOutbound('edge.example.net', ',"domain_resolver":"resolver-bootstrap"')] },
    ],
    [
      'LAN access off with a resolved server',
      profile('vless', REALITY),
      { allowLan: false, resolvedHosts: new Map([['edge.example.net', '203.0.113.7']]) },
      { exclude: ['203.0.113.7/32'], outbounds: [realityOutbound('203.0.113.7')] },
    ],
    [
      'Reality without fp, sid and alpn of a single comma, with a DNS preset and blank exclusions',
      profile('vless', `vless://${U}@198.51.100.4:443?security=reality&sni=s.example&pbk=K&alpn=,`),
      { dnsServer: '9.9.9.9', excludeDomains: ['', '  ', 'bank.example', ' gov.example'] },
      {
        dns: '9.9.9.9',
        exclude: ['198.51.100.4/32', ...PRIVATE],
        outbounds: [
          `{"type":"vless","tag":"vpn-out","server":"198.51.100.4","server_port":443,"uuid":"${U}","tls":{"enabled":true,"server_name":"s.example","utls":{"enabled":true},"reality":{"enabled":true,"public_key":"K","short_id":""}}}`,
        ],
        domains: ['bank.example', ' gov.example'],
      },
    ],
    [
      'VLESS ws over TLS, resolved, no host parameter',
      profile('vless', `vless://${U}@ws.example.net:8443?type=ws&path=%2Fws&security=tls&sni=ws.example.net&alpn=h2,http/1.1&fp=firefox`),
      { resolvedHosts: { 'ws.example.net': '192.0.2.10' }, excludeDomains: ['', '   '] },
      {
        exclude: ['192.0.2.10/32', ...PRIVATE],
        outbounds: [
          `{"type":"vless","tag":"vpn-out","server":"192.0.2.10","server_port":8443,"uuid":"${U}","transport":{"type":"ws","path":"/ws","headers":{"Host":"ws.example.net"}},"tls":{"enabled":true,"server_name":"ws.example.net","alpn":["h2","http/1.1"],"utls":{"enabled":true,"fingerprint":"firefox"}}}`,
        ],
      },
    ],
    [
      'VLESS ws with a host parameter and an IPv6 server',
      profile('vless', `vless://${U}@[2001:db8::7]:80?type=ws&host=cdn.example`),
      {},
      {
        exclude: PRIVATE,
        outbounds: [`{"type":"vless","tag":"vpn-out","server":"2001:db8::7","server_port":80,"uuid":"${U}","transport":{"type":"ws","headers":{"Host":"cdn.example"}}}`],
      },
    ],
    [
      'VLESS grpc',
      profile('vless', `vless://${U}@192.0.2.20:443?type=grpc&serviceName=svc&mode=gun&security=tls&sni=g.example`),
      {},
      {
        exclude: ['192.0.2.20/32', ...PRIVATE],
        outbounds: [
          `{"type":"vless","tag":"vpn-out","server":"192.0.2.20","server_port":443,"uuid":"${U}","transport":{"type":"grpc","service_name":"svc"},"tls":{"enabled":true,"server_name":"g.example"}}`,
        ],
      },
    ],
    [
      'VLESS xhttp carries path and host in an http transport',
      profile('vless', `vless://${U}@x.example.net:443?type=xhttp&path=%2Fup&host=front.example&security=tls&sni=x.example.net`),
      {},
      {
        localResolver: true,
        exclude: PRIVATE,
        outbounds: [
          `{"type":"vless","tag":"vpn-out","server":"x.example.net","server_port":443,"uuid":"${U}","transport":{"type":"http","path":"/up","headers":{"Host":"front.example"}},"tls":{"enabled":true,"server_name":"x.example.net"},"domain_resolver":"resolver-bootstrap"}`,
        ],
      },
    ],
    [
      'Hysteria2 with obfs, insecure and alpn',
      profile('hysteria2', 'hy2://p%40ss@203.0.113.30:443?sni=h.example&insecure=1&alpn=h3&obfs=salamander&obfs-password=ob'),
      {},
      {
        exclude: ['203.0.113.30/32', ...PRIVATE],
        outbounds: [
          '{"type":"hysteria2","tag":"vpn-out","server":"203.0.113.30","server_port":443,"password":"p@ss","tls":{"enabled":true,"server_name":"h.example","insecure":true,"alpn":["h3"]},"obfs":{"type":"salamander","password":"ob"}}',
        ],
      },
    ],
    [
      'Hysteria2 without SNI behind a resolved address keeps the name as server name',
      profile('hysteria2', 'hy2://pw@hy.example.net:8443'),
      { resolvedHosts: { 'hy.example.net': '198.51.100.9' } },
      {
        exclude: ['198.51.100.9/32', ...PRIVATE],
        outbounds: ['{"type":"hysteria2","tag":"vpn-out","server":"198.51.100.9","server_port":8443,"password":"pw","tls":{"enabled":true,"server_name":"hy.example.net"}}'],
      },
    ],
    [
      'Hysteria2 without SNI left as a name',
      profile('hysteria2', 'hy2://pw@hy.example.net:8443'),
      {},
      {
        localResolver: true,
        exclude: PRIVATE,
        outbounds: [
          '{"type":"hysteria2","tag":"vpn-out","server":"hy.example.net","server_port":8443,"password":"pw","tls":{"enabled":true,"server_name":"hy.example.net"},"domain_resolver":"resolver-bootstrap"}',
        ],
      },
    ],
  ])('%s', (_n, p, options, shape) => {
    expect(render(p, options)).toBe(documentText(shape));
  });

  const awg = (endpoint: string, mtu: string | null) =>
    [
      '[Interface]',
      'PrivateKey = priv=',
      'Address = 10.8.1.5/24, fd00::5/64',
      'DNS = 1.1.1.1',
      ...(mtu === null ? [] : [`MTU = ${mtu}`]),
      'Jc = 4',
      'Jmin = 40',
      'Jmax = 70',
      'S1 = 0',
      'S2 = 1e2',
      'S3 = 15',
      'S4 = 0x8',
      'H1 = 1234567',
      'H2 = 100-200',
      'H3 = 0x10',
      'H4 = abc',
      '[Peer]',
      'PublicKey = pub=',
      'PresharedKey = psk=',
      `Endpoint = ${endpoint}`,
      'AllowedIPs = 10.0.0.0/8',
      'PersistentKeepalive = 25',
    ].join('\n');
  const awgEndpoint = (address: string, mtu = '') =>
    `{"type":"awg","tag":"vpn-out","address":["10.8.1.5/32"],"private_key":"priv=","peers":[{"address":"${address}","port":51820,"public_key":"pub=","preshared_key":"psk=","allowed_ips":["0.0.0.0/0","::/0"],"persistent_keepalive_interval":10}],"jc":4,"jmin":40,"jmax":70,"s1":0,"s2":100,"s3":15,"s4":8,"h1":1234567,"h2":"100-200","h3":16,"h4":"abc"${mtu}}`;

  it.each<[string, string, ConfigOptions, Shape]>([
    ['AmneziaWG with MTU', awg('203.0.113.50:51820', '1280'), {}, { exclude: ['203.0.113.50/32', ...PRIVATE], outbounds: [], endpoint: awgEndpoint('203.0.113.50', ',"mtu":1280') }],
    ['AmneziaWG named endpoint, no MTU', awg('awg.example.net:51820', null), {}, { exclude: PRIVATE, outbounds: [], endpoint: awgEndpoint('awg.example.net') }],
    [
      'AmneziaWG named endpoint that was resolved',
      awg('awg.example.net:51820', ''),
      { resolvedHosts: { 'awg.example.net': '192.0.2.60' }, allowLan: false },
      { exclude: ['192.0.2.60/32'], outbounds: [], endpoint: awgEndpoint('192.0.2.60') },
    ],
  ])('%s', (_n, text, options, shape) => {
    expect(render(profile('amneziawg', text), options)).toBe(documentText(shape));
  });

  it('two relays on one address and a blank relay make a URL-test group', () => {
    const relay = (n: number, host: string) => `vless://${U}@${host}:${8000 + n}?type=tcp#r${n}`;
    const p = profile('vless', relay(0, '192.0.2.1'), { relayConfigs: [relay(1, 'relay.example.net'), '  ', relay(2, '192.0.2.1')] });
    const out = (i: number, server: string, tail = '') => `{"type":"vless","tag":"out-${i}","server":"${server}","server_port":${8000 + i},"uuid":"${U}"${tail}}`;
    expect(render(p, { resolvedHosts: {} })).toBe(
      documentText({
        localResolver: true,
        exclude: ['192.0.2.1/32', ...PRIVATE],
        outbounds: [
          out(0, '192.0.2.1'),
          out(1, 'relay.example.net', ',"domain_resolver":"resolver-bootstrap"'),
          // The third link keeps its own port but shares the first one's address.
          `{"type":"vless","tag":"out-2","server":"192.0.2.1","server_port":8002,"uuid":"${U}"}`,
          `{"type":"urltest","tag":"vpn-out","outbounds":["out-0","out-1","out-2"],"url":${JSON.stringify(settings.urlTestUrl)},"interval":"3m","tolerance":50,"interrupt_exist_connections":false}`,
        ],
      }),
    );
  });

  it('relays that are all blank leave the single-outbound form', () => {
    const p = profile('vless', REALITY, { relayConfigs: ['', '   '] });
    expect(render(p)).toBe(render(profile('vless', REALITY)));
  });
});

describe('builder pieces', () => {
  it.each([
    ['cloudflare', '1.1.1.1'],
    ['google', '8.8.8.8'],
    ['quad9', '9.9.9.9'],
    ['adguard', '94.140.14.14'],
    ['', '1.1.1.1'],
    [undefined, '1.1.1.1'],
    ['77.88.8.8', '77.88.8.8'],
    ['constructor', 'constructor'],
  ])('dnsServerForPreset(%s) is %s', (preset, want) => {
    expect(dnsServerForPreset(preset)).toBe(want);
  });

  it.each([
    ['1.2.3.4', true],
    ['999.1.1.1', true],
    ['::1', true],
    ['1.2.3', false],
    ['1.2.3.4.5', false],
    ['a.b.c.d', false],
    ['１.2.3.4', false],
    ['host.example', false],
  ])('isIpLiteral(%s) is %s', (value, want) => {
    expect(isIpLiteral(value)).toBe(want);
  });

  it('an IPv6 or out-of-range server is an IP literal but never enters the exclusion list', () => {
    const doc = generateSingboxConfig(profile('vless', `vless://${U}@h.example:1`), { resolvedHosts: { 'h.example': '2001:db8::9' } });
    expect(doc.dns).toEqual({ servers: [expect.objectContaining({ tag: 'vpn-dns' })], final: 'vpn-dns', strategy: 'ipv4_only' });
    expect((doc.inbounds as { route_exclude_address: string[] }[])[0].route_exclude_address).toEqual(PRIVATE);
  });

  it('a resolved-hosts record does not answer for inherited names', () => {
    const outbound = buildVlessOutbound(parseVless(`vless://${U}@constructor:1?type=ws`), 'vpn-out', {});
    expect(outbound.server).toBe('constructor');
    expect(outbound.transport).toEqual({ type: 'ws' });
  });

  it('does not change the outbounds it is given', () => {
    const outbound = buildVlessOutbound(parseVless(`vless://${U}@h.example:1`));
    const copy = JSON.stringify(outbound);
    assembleConfig([outbound]);
    expect(JSON.stringify(outbound)).toBe(copy);
  });

  it.each([
    ['tls without its record', { ...parseVless(`vless://${U}@h:1`), security: 'tls' as const }, 'internal: security=tls/reality requires v.tls — parser bug?'],
    [
      'reality without its record',
      { ...parseVless(`vless://${U}@h:1?security=tls&sni=s`), security: 'reality' as const },
      'internal: security=reality requires v.reality — parser bug?',
    ],
  ])('guards %s', (_n, link, message) => {
    expect(() => buildVlessOutbound(link)).toThrow(message);
  });

  it('refuses an empty relay list and passes parse errors through unchanged', () => {
    expect(() => generateSingboxConfigMulti([])).toThrow('generateSingboxConfigMulti requires at least one profile');
    expect(() => generateSingboxConfig(profile('vless', REALITY, { relayConfigs: ['vless://bad'] }))).toThrow(VlessParseError);
  });
});

describe('the location to come back to, carried beside the one in use', () => {
  const HY2 = 'hy2://pw@203.0.113.30:443?sni=h.example';
  const HY2_NAMED = 'hy2://pw@hy.example.net:8443';
  const awgText = (endpoint: string) =>
    [
      '[Interface]',
      'PrivateKey = priv=',
      'Address = 10.8.1.5/24',
      ...['Jc = 4', 'Jmin = 40', 'Jmax = 70', 'S1 = 0', 'S2 = 0', 'S3 = 0', 'S4 = 0', 'H1 = 1', 'H2 = 2', 'H3 = 3', 'H4 = 4'],
      '[Peer]',
      'PublicKey = pub=',
      'PresharedKey = psk=',
      `Endpoint = ${endpoint}`,
      'AllowedIPs = 0.0.0.0/0',
    ].join('\n');
  const REALITY_AT = REALITY.replace('edge.example.net', '198.51.100.9');
  type Doc = { outbounds: { tag: string; type: string; server?: string; domain_resolver?: string }[]; endpoints?: { tag: string; peers: { address: string }[] }[]; route: { rules: unknown[]; final: string }; inbounds: { route_exclude_address?: string[] }[]; dns: { servers: { tag: string }[] } };
  const doc = (p: Profile, options: ConfigOptions) => generateSingboxConfig(p, options) as unknown as Doc;
  const tags = (d: Doc) => [...d.outbounds.map((o) => `${o.type}:${o.tag}`), ...(d.endpoints ?? []).map((e) => `awg:${e.tag}`)];

  it.each<[string, Profile, Profile['kind'], string, string[], { server?: string; resolver?: boolean }]>([
    ['VLESS+Reality beside Hysteria2', profile('hysteria2', HY2), 'vless', REALITY_AT, ['hysteria2:vpn-out', 'vless:return-check', 'direct:direct'], { server: '198.51.100.9' }],
    ['Hysteria2 by name beside VLESS+Reality: its name resolved locally, as the tunnel\'s own server\'s would be', profile('vless', REALITY_AT), 'hysteria2', HY2_NAMED, ['vless:vpn-out', 'hysteria2:return-check', 'direct:direct'], { server: 'hy.example.net', resolver: true }],
    ['AmneziaWG beside VLESS+Reality, as an endpoint of its own', profile('vless', REALITY_AT), 'amneziawg', awgText('198.51.100.20:51820'), ['vless:vpn-out', 'direct:direct', 'awg:return-check'], {}],
    ['AmneziaWG beside AmneziaWG: two endpoints, each its own user-space stack', profile('amneziawg', awgText('198.51.100.21:51820')), 'amneziawg', awgText('198.51.100.20:51820'), ['direct:direct', 'awg:vpn-out', 'awg:return-check'], {}],
  ])('%s', (_name, active, kind, raw, expectedTags, expected) => {
    const plain = doc(active, {});
    const d = doc(active, { returnTo: { kind, rawConfig: raw } });
    expect(tags(d)).toEqual(expectedTags);
    const check = d.outbounds.find((o) => o.tag === 'return-check');
    if (expected.server) expect(check?.server).toBe(expected.server);
    expect(check?.domain_resolver === 'resolver-bootstrap').toBe(expected.resolver === true);
    // No rule sends traffic to it and its server does not leave the tunnel's routes: only the
    // core's own tests reach it.
    expect(JSON.stringify(d.route.rules)).not.toContain('return-check');
    expect(d.route.final).toBe('vpn-out');
    expect(d.inbounds[0].route_exclude_address).toEqual(plain.inbounds[0].route_exclude_address);
  });

  it.each<[string, Profile['kind'], string]>([
    ['an AmneziaWG peer given by name: looked up at the start, it could keep the location in use from starting', 'amneziawg', awgText('awg.example.net:51820')],
    ['a text that no longer parses', 'vless', 'vless://broken'],
    ['a kind the builder does not know', 'wireguard' as Profile['kind'], 'x'],
  ])('nothing is carried for %s, and the location in use is built as without it', (_name, kind, raw) => {
    const active = profile('hysteria2', HY2);
    expect(render(active, { returnTo: { kind, rawConfig: raw } })).toBe(render(active));
  });
});
