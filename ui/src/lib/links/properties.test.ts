import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  AmneziaWgParseError,
  Hysteria2ParseError,
  parseAmneziaWg,
  parseHysteria2,
  parseVless,
  serverEndpointOf,
  VlessParseError,
} from './index';

// Text that reaches the parsers' inner steps: a scheme, pieces with the separators they cut at,
// stray percent escapes and the odd full-width or surrogate character.
const piece = fc.oneof(
  fc.string({ maxLength: 12 }),
  fc.string({ unit: 'grapheme', maxLength: 6 }),
  fc.constantFrom('@', ':', '[', ']', '?', '#', '&', '=', '%', '%zz', '%E0%A4', '%40', '+', ',', '/', ' ', '\n', '\r\n', '0x1BB', '443', '-1', '1e2'),
  fc.constantFrom('type=', 'security=', 'sni=s', 'pbk=k', 'path=', 'spx=', 'obfs=', 'obfs-password=', 'alpn=', 'ws', 'grpc', 'reality', 'tls', 'salamander'),
  fc.constant('6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01'),
);
const body = fc.array(piece, { maxLength: 14 }).map((parts) => parts.join(''));
const withScheme = (schemes: string[]) =>
  fc.oneof(fc.string(), fc.tuple(fc.constantFrom(...schemes), body).map(([s, b]) => s + b));

const wgKeys = ['PrivateKey', 'Address', 'DNS', 'MTU', 'Jc', 'Jmin', 'Jmax', 'S1', 'S2', 'S3', 'S4', 'H1', 'H2', 'H3', 'H4', 'PublicKey', 'PresharedKey', 'Endpoint', 'AllowedIPs', 'PersistentKeepalive'];
const wgText = fc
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
const vpnText = fc
  .oneof(fc.string(), fc.jsonValue(), amneziaDoc)
  .map((v) => (typeof v === 'string' ? v : JSON.stringify(v)))
  .map((json) => `vpn://${btoa(unescape(encodeURIComponent(json))).replace(/=+$/, '')}`);

function outcome(parse: (t: string) => unknown, own: new (...a: never[]) => Error, decoderErrorAllowed: boolean) {
  return (text: string) => {
    try {
      parse(text);
    } catch (e) {
      const ok = e instanceof own || (decoderErrorAllowed && e instanceof URIError);
      if (!ok) throw new Error(`unexpected ${String(e)} for ${JSON.stringify(text)}`);
      if (e instanceof own) expect(e.name).toBe(own.name);
    }
  };
}

describe('each parser returns a record or fails with its own error', () => {
  it('parseVless', () => {
    fc.assert(fc.property(withScheme(['vless://', 'VLESS://']), outcome(parseVless, VlessParseError, true)), { numRuns: 3000 });
  });

  it('parseHysteria2', () => {
    fc.assert(fc.property(withScheme(['hy2://', 'hysteria2://', ' HY2://']), outcome(parseHysteria2, Hysteria2ParseError, true)), { numRuns: 3000 });
  });

  it('parseAmneziaWg', () => {
    fc.assert(fc.property(fc.oneof(fc.string(), wgText, vpnText, withScheme(['vpn://'])), outcome(parseAmneziaWg, AmneziaWgParseError, false)), {
      numRuns: 3000,
    });
  });

  it('serverEndpointOf never fails', () => {
    const kind = fc.constantFrom('vless', 'hysteria2', 'amneziawg', 'other');
    fc.assert(
      fc.property(kind, fc.oneof(withScheme(['vless://', 'hy2://', 'vpn://']), wgText), (k, rawConfig) => {
        const ep = serverEndpointOf({ kind: k as 'vless', rawConfig });
        if (ep !== null) expect(Number.isInteger(ep.port) && ep.port >= 1 && ep.port <= 65535).toBe(true);
      }),
      { numRuns: 2000 },
    );
  });
});
