// Text generators that reach the parsers' inner steps, shared by the parser and builder properties.
import fc from 'fast-check';

// Text that reaches the parsers' inner steps: a scheme, pieces with the separators they cut at,
// stray percent escapes and the odd full-width or surrogate character.
const piece = fc.oneof(
  fc.string({ maxLength: 12 }),
  fc.string({ unit: 'grapheme', maxLength: 6 }),
  fc.constantFrom('@', ':', '[', ']', '?', '#', '&', '=', '%', '%zz', '%E0%A4', '%40', '+', ',', '/', ' ', '\n', '\r\n', '0x1BB', '443', '-1', '1e2'),
  fc.constantFrom('type=', 'security=', 'sni=s', 'pbk=k', 'path=', 'spx=', 'obfs=', 'obfs-password=', 'alpn=', 'ws', 'grpc', 'reality', 'tls', 'salamander'),
  fc.constant('6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01'),
);
export const body = fc.array(piece, { maxLength: 14 }).map((parts) => parts.join(''));
export const withScheme = (schemes: string[]) =>
  fc.oneof(fc.string(), fc.tuple(fc.constantFrom(...schemes), body).map(([s, b]) => s + b));

const wgKeys = ['PrivateKey', 'Address', 'DNS', 'MTU', 'Jc', 'Jmin', 'Jmax', 'S1', 'S2', 'S3', 'S4', 'H1', 'H2', 'H3', 'H4', 'PublicKey', 'PresharedKey', 'Endpoint', 'AllowedIPs', 'PersistentKeepalive'];
export const wgText = fc
  .array(
    fc.oneof(
      fc.constantFrom('[Interface]', '[Peer]', '# c', '', '[x]'),
      fc.tuple(fc.constantFrom(...wgKeys), fc.oneof(fc.constantFrom('1', '-1', '0x10', '1.5', '', 'h:1', '[::1]:2', 'a=b'), fc.string({ maxLength: 8 }))).map(([k, v]) => `${k} = ${v}`),
    ),
    { maxLength: 30 },
  )
  .map((lines) => lines.join('\n'));
// Amnezia documents shaped like the real ones at every level, each level possibly wrong.
const lastConfig = fc.oneof(
  fc.string(),
  fc.jsonValue().map((v) => JSON.stringify(v)),
  fc.record({ config: fc.oneof(fc.jsonValue(), wgText) }).map((v) => JSON.stringify(v)),
);
const container = fc.oneof(
  fc.jsonValue(),
  fc.record(
    { container: fc.constantFrom('amnezia-awg', 'amnezia-xray'), 'amnezia-awg': fc.oneof(fc.jsonValue(), fc.record({ last_config: fc.oneof(fc.jsonValue(), lastConfig) }, { requiredKeys: [] })) },
    { requiredKeys: [] },
  ),
);
const amneziaDoc = fc.record(
  { containers: fc.oneof(fc.jsonValue(), fc.array(container, { maxLength: 3 })), description: fc.jsonValue() },
  { requiredKeys: [] },
);
export const vpnText = fc
  .oneof(fc.string(), fc.jsonValue(), amneziaDoc)
  .map((v) => (typeof v === 'string' ? v : JSON.stringify(v)))
  .map((json) => `vpn://${btoa(unescape(encodeURIComponent(json))).replace(/=+$/, '')}`);

// Links that mostly parse: a sound skeleton with parameters drawn from the values that matter.
const hostArb = fc.constantFrom('edge.example.net', '203.0.113.7', '[2001:db8::1]', '2001:db8::1', 'constructor', '999.1.1.1');
const portArb = fc.constantFrom('443', '0x1BB', '8443', '1', '65535');
const param = (name: string, values: string[]) => fc.option(fc.constantFrom(...values).map((v) => `${name}=${v}`), { nil: undefined });
const joinParams = (parts: (string | undefined)[]) => parts.filter((p) => p !== undefined).join('&');

export const vlessLink = fc
  .tuple(
    hostArb,
    portArb,
    param('type', ['tcp', 'ws', 'grpc', 'xhttp', 'http']),
    param('security', ['none', 'tls', 'reality']),
    param('sni', ['s.example', '']),
    param('pbk', ['KEY', '']),
    param('sid', ['', 'ab']),
    param('fp', ['chrome', '']),
    param('alpn', [',', 'h2,http/1.1', '']),
    param('path', ['%2F', '%252Fws', '']),
    param('host', ['cdn.example', '']),
    param('serviceName', ['svc', '']),
    param('flow', ['xtls-rprx-vision', '']),
    fc.option(fc.constantFrom('#r', '#%D0%9D'), { nil: '' }),
  )
  .map(([h, p, ...rest]) => {
    const fragment = rest.pop() as string;
    return `vless://6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01@${h}:${p}?${joinParams(rest as (string | undefined)[])}${fragment}`;
  });

export const hysteria2Link = fc
  .tuple(
    fc.constantFrom('pw', 'p%40ss', 'a@b'),
    hostArb,
    portArb,
    param('sni', ['s.example', ' ']),
    param('insecure', ['1', 'true', '0']),
    param('alpn', [',', 'h3']),
    param('obfs', ['salamander', 'none', 'Salamander']),
    param('obfs-password', ['ob', '']),
    param('obfs_password', ['ob2']),
  )
  .map(([pw, h, p, ...rest]) => `hy2://${pw}@${h}:${p}?${joinParams(rest)}`);

export const amneziaText = fc
  .tuple(
    fc.constantFrom('10.8.1.5/24', '10.8.1.5', 'fd00::5/64'),
    fc.option(fc.constantFrom('1280', '', '1420'), { nil: undefined }),
    fc.constantFrom('1234567', '100-200', '0x10', 'abc', '1e400'),
    fc.constantFrom('awg.example.net:51820', '203.0.113.9:1', '[2001:db8::9]:51820'),
  )
  .map(([address, mtu, h, endpoint]) =>
    [
      '[Interface]',
      'PrivateKey = k=',
      `Address = ${address}`,
      ...(mtu === undefined ? [] : [`MTU = ${mtu}`]),
      'Jc = 1', 'Jmin = 2', 'Jmax = 3', 'S1 = 4', 'S2 = 5', 'S3 = 6', 'S4 = 7',
      `H1 = ${h}`, 'H2 = 2', 'H3 = 3', 'H4 = 4',
      '[Peer]', 'PublicKey = p=', 'PresharedKey = s=', `Endpoint = ${endpoint}`, 'AllowedIPs = 0.0.0.0/0',
    ].join('\n'),
  );
