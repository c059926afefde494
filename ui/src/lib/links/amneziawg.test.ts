import { deflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { AmneziaWgParseError, parseAmneziaWg, readIniSection } from './index';

const CONF = `[Interface]
PrivateKey = cHJpdmF0ZWtleXByaXZhdGVrZXlwcml2YXRla2V5MDA=
Address = 10.8.1.5/24
DNS = 1.1.1.1, ,8.8.8.8
MTU = 1280
Jc = 4
Jmin = 40
Jmax = 70
S1 = 1e2
S2 = 0x10
S3 = 0
S4 = 7.0
H1 = 1234567
H2 = 100-200
H3 = 0x10
H4 = 4

[Peer]
PublicKey = cHVibGlja2V5cHVibGlja2V5cHVibGlja2V5cHViMDA=
PresharedKey = cHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrMDA=
Endpoint = awg.example.net:51820
AllowedIPs = 0.0.0.0/0, ::/0
PersistentKeepalive = 25
`;

/** The fixture with `key`'s line replaced by `line` (or removed when `line` is null). */
function withLine(key: string, line: string | null): string {
  const re = new RegExp(`^${key} = .*$\\n?`, 'm');
  expect(re.test(CONF)).toBe(true);
  return CONF.replace(re, line === null ? '' : `${line}\n`);
}

function b64url(bytes: Uint8Array | string): string {
  const bin = typeof bytes === 'string' ? bytes : String.fromCharCode(...bytes);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function vpnLink(doc: unknown): string {
  return `vpn://${b64url(JSON.stringify(doc))}`;
}

function awgDoc(config: unknown, extra: Record<string, unknown> = {}): unknown {
  return {
    containers: [{ container: 'amnezia-openvpn' }, { container: 'amnezia-awg', 'amnezia-awg': { last_config: JSON.stringify({ config }) } }],
    ...extra,
  };
}

function failure(text: string): Error {
  try {
    parseAmneziaWg(text);
  } catch (e) {
    expect(e).toBeInstanceOf(AmneziaWgParseError);
    expect((e as Error).name).toBe('AmneziaWgParseError');
    return e as Error;
  }
  throw new Error('parsed without error');
}

const P = 'Invalid AmneziaWG config: ';

describe('parseAmneziaWg reads a WireGuard text', () => {
  it('every member in order', () => {
    expect(JSON.stringify(parseAmneziaWg(`\r\n  # exported\r\n${CONF.replace(/\n/g, '\r\n')}`))).toBe(
      JSON.stringify({
        privateKey: 'cHJpdmF0ZWtleXByaXZhdGVrZXlwcml2YXRla2V5MDA=',
        address: '10.8.1.5/24',
        dns: ['1.1.1.1', '8.8.8.8'],
        mtu: 1280,
        jc: 4,
        jmin: 40,
        jmax: 70,
        s1: 100,
        s2: 16,
        s3: 0,
        s4: 7,
        h1: '1234567',
        h2: '100-200',
        h3: '0x10',
        h4: '4',
        peerPublicKey: 'cHVibGlja2V5cHVibGlja2V5cHVibGlja2V5cHViMDA=',
        presharedKey: 'cHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrMDA=',
        endpoint: { host: 'awg.example.net', port: 51820 },
        allowedIPs: ['0.0.0.0/0', '::/0'],
        persistentKeepalive: 25,
        remark: 'AmneziaWG',
      }),
    );
  });

  it.each([
    ['an empty MTU counts as none', withLine('MTU', 'MTU ='), (c: object) => expect('mtu' in c).toBe(false)],
    ['no DNS line gives an empty list', withLine('DNS', null), (c: { dns: string[] }) => expect(c.dns).toEqual([])],
    ['no keepalive', withLine('PersistentKeepalive', null), (c: object) => expect('persistentKeepalive' in c).toBe(false)],
    ['bracketed IPv6 endpoint', withLine('Endpoint', 'Endpoint = [2001:db8::5]:51820'), (c: { endpoint: object }) => expect(c.endpoint).toEqual({ host: '2001:db8::5', port: 51820 })],
    ['a repeated section merges, later key wins', `${CONF}\n[Interface]\nJc = 9\n`, (c: { jc: number; jmax: number }) => expect([c.jc, c.jmax]).toEqual([9, 70])],
    ['a value may hold "="', withLine('PrivateKey', 'PrivateKey=a=b=='), (c: { privateKey: string }) => expect(c.privateKey).toBe('a=b==')],
  ] as const)('%s', (_n, text, check) => {
    (check as (c: unknown) => void)(parseAmneziaWg(text));
  });

  it('skips lines without "=", empty keys and other sections; section names are exact', () => {
    const keys = readIniSection('[Interface]\njunk\n = v\nA = 1\n[ Interface ]\nB = 2\n[interface]\nC = 3\n[Interface]\nD = 4', 'Interface');
    expect([...keys.entries()]).toEqual([
      ['A', '1'],
      ['D', '4'],
    ]);
  });
});

describe('parseAmneziaWg rejects a WireGuard text', () => {
  it.each([
    ['', 'input must start with [Interface] (WG .conf) or vpn:// (Amnezia URL)'],
    ['# only a comment\n\n', 'input must start with [Interface] (WG .conf) or vpn:// (Amnezia URL)'],
    [CONF.replace('[Interface]', '[interface]'), 'input must start with [Interface] (WG .conf) or vpn:// (Amnezia URL)'],
    [CONF.slice(CONF.indexOf('[Peer]')) + '\n' + CONF.slice(0, CONF.indexOf('[Peer]')), 'input must start with [Interface] (WG .conf) or vpn:// (Amnezia URL)'],
    ['[Interface]\n', 'section [Interface] missing or empty'],
    [CONF.slice(0, CONF.indexOf('[Peer]')), 'section [Peer] missing or empty'],
    [withLine('PrivateKey', null), "missing required key 'PrivateKey' in [Interface]"],
    [withLine('Address', 'Address ='), "missing required key 'Address' in [Interface]"],
    [withLine('S3', null), "missing required key 'S3' in [Interface]"],
    [withLine('S4', null), "missing required key 'S4' in [Interface]"],
    [withLine('H4', null), "missing required key 'H4' in [Interface]"],
    [withLine('PresharedKey', null), "missing required key 'PresharedKey' in [Peer]"],
    [withLine('AllowedIPs', null), "missing required key 'AllowedIPs' in [Peer]"],
    [withLine('Jc', 'jc = 4'), "missing required key 'Jc' in [Interface]"],
    [withLine('Jc', 'Jc = -1'), "'Jc' must be a non-negative integer, got: -1"],
    [withLine('MTU', 'MTU = 1280.5'), "'MTU' must be a non-negative integer, got: 1280.5"],
    [withLine('Jmax', 'Jmax = abc'), "'Jmax' must be a non-negative integer, got: abc"],
    [withLine('PersistentKeepalive', 'PersistentKeepalive = 0b2'), "'PersistentKeepalive' must be a non-negative integer, got: 0b2"],
    [withLine('Endpoint', 'Endpoint = awg.example.net'), 'Endpoint must be host:port'],
    [withLine('Endpoint', 'Endpoint = [2001:db8::5:51820'), 'IPv6 Endpoint missing closing bracket'],
    [withLine('Endpoint', 'Endpoint = [2001:db8::5]51820'), 'Endpoint IPv6 host needs :port'],
    [withLine('Endpoint', 'Endpoint = :51820'), 'Endpoint empty host'],
    [withLine('Endpoint', 'Endpoint = h:0'), 'Endpoint invalid port: 0'],
  ])('case %#', (text, detail) => {
    expect(failure(text).message).toBe(P + detail);
  });

  it('reports the first check in order: a bad Jc before a missing S3, a bad S4 before a missing peer key', () => {
    expect(failure(withLine('S3', null).replace('Jc = 4', 'Jc = -1')).message).toBe(`${P}'Jc' must be a non-negative integer, got: -1`);
    expect(failure(withLine('PublicKey', null).replace('S4 = 7.0', 'S4 = x')).message).toBe(`${P}'S4' must be a non-negative integer, got: x`);
    expect(failure(withLine('Endpoint', 'Endpoint = h').replace('PersistentKeepalive = 25', 'PersistentKeepalive = -5')).message).toBe(
      `${P}'PersistentKeepalive' must be a non-negative integer, got: -5`,
    );
  });
});

describe('parseAmneziaWg reads a vpn:// link', () => {
  it('takes the amnezia-awg container and the description', () => {
    const cfg = parseAmneziaWg(`  ${vpnLink(awgDoc(CONF, { description: 'NL-1' }))}\n`);
    expect(cfg).toMatchObject({ remark: 'NL-1', endpoint: { host: 'awg.example.net', port: 51820 }, jc: 4 });
  });

  it('keeps the default remark for an empty description', () => {
    expect(parseAmneziaWg(vpnLink(awgDoc(CONF, { description: '' }))).remark).toBe('AmneziaWG');
  });

  it('accepts a text whose first section is the peer once it is inside a link', () => {
    const peerFirst = CONF.slice(CONF.indexOf('[Peer]')) + '\n' + CONF.slice(0, CONF.indexOf('[Peer]'));
    expect(parseAmneziaWg(vpnLink(awgDoc(peerFirst))).jc).toBe(4);
  });

  it('accepts padding already present and ASCII white space inside the payload', () => {
    const body = btoa(JSON.stringify(awgDoc(CONF)));
    expect(parseAmneziaWg(`vpn://${body}`).jc).toBe(4);
    // Four line breaks keep the length a multiple of 4, so no padding is added around them.
    const wrapped = [body.slice(0, 8), body.slice(8, 80), body.slice(80, 160), body.slice(160, 200), body.slice(200)].join('\n');
    expect(parseAmneziaWg(`vpn://${wrapped}`).jc).toBe(4);
  });
});

describe('parseAmneziaWg rejects a vpn:// link', () => {
  const compressed = b64url(deflateSync(Buffer.from(JSON.stringify(awgDoc(CONF)))));
  const withLastConfig = (last: unknown) => vpnLink({ containers: [{ container: 'amnezia-awg', 'amnezia-awg': { last_config: last } }] });

  it.each([
    ['a remainder of 1', 'vpn://abcde', 'vpn:// payload is not valid base64: '],
    ['a character outside the alphabet', 'vpn://ab*d', 'vpn:// payload is not valid base64: '],
    ['a compressed body', `vpn://${compressed}`, 'vpn:// payload JSON parse failed: '],
    ['an empty payload', 'vpn://', 'vpn:// payload JSON parse failed: '],
    ['a JSON text that is no object', vpnLink('text'), 'vpn:// payload is not a JSON object'],
    ['null', vpnLink(null), 'vpn:// payload is not a JSON object'],
    ['a list', vpnLink([1]), "vpn:// payload missing 'containers' array"],
    ['an empty containers list', vpnLink({ containers: [] }), "vpn:// payload missing 'containers' array"],
    ['containers not a list', vpnLink({ containers: {} }), "vpn:// payload missing 'containers' array"],
    ['no awg container', vpnLink({ containers: [null, 3, { container: 'amnezia-xray' }] }), 'vpn:// payload has no amnezia-awg container (only AmneziaWG supported)'],
    ['a malformed block', vpnLink({ containers: [{ container: 'amnezia-awg', 'amnezia-awg': 'x' }] }), 'vpn:// amnezia-awg block is malformed'],
    ['a non-text last_config', withLastConfig({ config: CONF }), 'vpn:// amnezia-awg.last_config must be a string'],
    ['unreadable last_config', withLastConfig('{'), 'amnezia-awg.last_config JSON parse failed: '],
    ['last_config a number', withLastConfig('5'), 'amnezia-awg.last_config is not a JSON object'],
    ['no config text', withLastConfig('{"config":5}'), 'amnezia-awg.last_config.config (the WireGuard text) missing'],
    ['config text missing a key', vpnLink(awgDoc(withLine('H1', null))), "missing required key 'H1' in [Interface]"],
  ])('%s', (_n, text, start) => {
    const message = failure(text).message;
    expect(message.startsWith(P + start)).toBe(true);
    if (!start.endsWith(': ')) expect(message).toBe(P + start);
  });

  it('does not take an upper-case VPN:// scheme as a link', () => {
    expect(failure(vpnLink(awgDoc(CONF)).replace('vpn', 'VPN')).message).toBe(
      `${P}input must start with [Interface] (WG .conf) or vpn:// (Amnezia URL)`,
    );
  });
});
