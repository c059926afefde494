import { describe, expect, it } from 'vitest';
import { parseVless, VlessParseError } from './index';

const U = '6f1d6f3e-2a5b-4c7d-9e8F-0a1b2c3d4e01';
const REALITY = `vless://${U}@edge.example.net:443?type=tcp&security=reality&sni=www.example.com&pbk=PUBKEY&fp=chrome&sid=ab12&flow=xtls-rprx-vision#%D0%9D%D0%BB`;

describe('parseVless rejects', () => {
  it.each([
    ['', 'empty input'],
    [` vless://${U}@h:443`, 'must start with vless://'],
    [`VLESS://${U}@h:443`, 'must start with vless://'],
    [`vless://${U}h:443`, 'missing @ between UUID and host'],
    ['vless://h:443?x=@y', 'missing @ between UUID and host'],
    ['vless://@h:443', 'empty UUID'],
    ['vless://1234@h:443', 'invalid UUID: 1234'],
    [`vless://${U}x@h:443`, `invalid UUID: ${U}x`],
    [`vless://${U}@`, 'missing host:port'],
    [`vless://${U}@?type=ws`, 'missing host:port'],
    [`vless://${U}@[2001:db8::1:443`, 'IPv6 address missing closing bracket'],
    [`vless://${U}@[2001:db8::1]443`, 'missing :port after IPv6 host'],
    [`vless://${U}@[2001:db8::1]`, 'missing :port after IPv6 host'],
    [`vless://${U}@host.example`, 'missing :port'],
    [`vless://${U}@:443`, 'empty host'],
    [`vless://${U}@[]:443`, 'empty host'],
    [`vless://${U}@h:443/?type=ws`, 'invalid port: 443/'],
    [`vless://${U}@h:0`, 'invalid port: 0'],
    [`vless://${U}@h:65536`, 'invalid port: 65536'],
    [`vless://${U}@h:1.5`, 'invalid port: 1.5'],
    [`vless://${U}@h:`, 'invalid port: '],
    [`vless://${U}@h:-443`, 'invalid port: -443'],
    [`vless://${U}@h:443?type=kcp`, 'unsupported transport type: kcp'],
    [`vless://${U}@h:443?type=`, 'unsupported transport type: '],
    [`vless://${U}@h:443?type=WS`, 'unsupported transport type: WS'],
    [`vless://${U}@h:443?security=xtls`, 'unsupported security: xtls'],
    [`vless://${U}@h:443?security=`, 'unsupported security: '],
    [`vless://${U}@h:443?security=tls`, 'security=tls requires SNI'],
    [`vless://${U}@h:443?security=tls&sni=`, 'security=tls requires SNI'],
    [`vless://${U}@h:443?security=reality&pbk=K`, 'security=reality requires SNI'],
    [`vless://${U}@h:443?security=reality&sni=s`, 'security=reality requires pbk'],
  ])('%s → %s', (text, detail) => {
    let caught: unknown;
    try {
      parseVless(text);
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(VlessParseError);
    expect((caught as Error).name).toBe('VlessParseError');
    expect((caught as Error).message).toBe(`Invalid vless:// URL: ${detail}`);
  });

  it.each([
    ['remark', `vless://${U}@h:443#%E0%A4`],
    ['ws path', `vless://${U}@h:443?type=ws&path=%25E0%25A4`],
    ['spider path', `vless://${U}@h:443?security=reality&sni=s&pbk=k&spx=%25zz`],
  ])('a malformed escape in the %s fails with the decoder error', (_field, text) => {
    expect(() => parseVless(text)).toThrow(URIError);
  });
});

describe('parseVless reads', () => {
  it('a Reality link whole, members in order', () => {
    const link = parseVless(REALITY);
    expect(JSON.stringify(link)).toBe(
      JSON.stringify({
        uuid: U,
        host: 'edge.example.net',
        port: 443,
        remark: 'Нл',
        encryption: 'none',
        transport: { type: 'tcp' },
        security: 'reality',
        tls: { sni: 'www.example.com', fingerprint: 'chrome' },
        reality: { publicKey: 'PUBKEY', shortId: 'ab12', spiderX: '/' },
        flow: 'xtls-rprx-vision',
      }),
    );
  });

  it.each([
    ['bracketed IPv6', `vless://${U}@[2001:db8::1]:443`, '2001:db8::1', 443],
    ['bare IPv6', `vless://${U}@2001:db8::1:443`, '2001:db8::1', 443],
    ['hex port', `vless://${U}@h.example:0x1BB`, 'h.example', 443],
    ['exponent port', `vless://${U}@h.example:8e3`, 'h.example', 8000],
    ['whole-number fraction', `vless://${U}@h.example:443.0`, 'h.example', 443],
    ['IPv4', `vless://${U}@203.0.113.9:8443#x`, '203.0.113.9', 8443],
  ])('%s server part', (_n, text, host, port) => {
    expect(parseVless(text)).toMatchObject({ host, port });
  });

  it.each([
    ['defaults', '', { type: 'tcp' }],
    ['tcp header http', 'type=tcp&headerType=http', { type: 'tcp', headerType: 'http' }],
    ['tcp header other ignored', 'headerType=srtp', { type: 'tcp' }],
    ['ws host and twice-decoded path', 'type=ws&host=cdn.example&path=%252Fws%253Fed%253D2048', { type: 'ws', wsHost: 'cdn.example', wsPath: '/ws?ed=2048' }],
    ['ws with empty host and path', 'type=ws&host=&path=', { type: 'ws' }],
    ['ws plus reads as space', 'type=ws&path=%2Fa+b', { type: 'ws', wsPath: '/a b' }],
    ['grpc service and mode', 'type=grpc&serviceName=svc&mode=multi', { type: 'grpc', serviceName: 'svc', mode: 'multi' }],
    ['grpc lower-case service, bad mode', 'type=grpc&servicename=svc2&mode=stream', { type: 'grpc', serviceName: 'svc2' }],
    ['grpc empty serviceName falls to servicename', 'type=grpc&serviceName=&servicename=s3', { type: 'grpc', serviceName: 's3' }],
    ['xhttp path and host', 'type=xhttp&path=%2Fup&host=x.example', { type: 'xhttp', wsHost: 'x.example', wsPath: '/up' }],
    ['http path', 'type=http&path=%2Fh', { type: 'http', wsPath: '/h' }],
    ['first of a repeated name wins', 'type=ws&type=grpc', { type: 'ws' }],
  ])('transport: %s', (_n, query, transport) => {
    expect(parseVless(`vless://${U}@h:1?${query}`).transport).toEqual(transport);
  });

  it.each([
    ['single comma alpn is an empty list', 'alpn=,', { sni: 's', alpn: [] }],
    ['alpn trimmed, blanks dropped', 'alpn=h2,%20http/1.1%20,,', { sni: 's', alpn: ['h2', 'http/1.1'] }],
    ['empty alpn and fp are absent', 'alpn=&fp=', { sni: 's' }],
  ])('tls: %s', (_n, query, tls) => {
    expect(parseVless(`vless://${U}@h:1?security=tls&sni=s&${query}`).tls).toEqual(tls);
  });

  it('Reality without sid and spx gives an empty short id and "/"; spx is decoded twice', () => {
    const base = `vless://${U}@h:1?security=reality&sni=s&pbk=k`;
    expect(parseVless(base).reality).toEqual({ publicKey: 'k', shortId: '', spiderX: '/' });
    expect(parseVless(`${base}&spx=%252Fsearch`).reality?.spiderX).toBe('/search');
  });

  it('keeps encryption as written, an empty flow is absent, no security means no tls record', () => {
    const link = parseVless(`vless://${U}@h:1?encryption=aes&flow=#`);
    expect(link.encryption).toBe('aes');
    expect(link.remark).toBe('');
    expect('flow' in link || 'tls' in link || 'reality' in link).toBe(false);
  });

  it('takes everything after the first "?" as the query, a second "?" included in the name', () => {
    expect(parseVless(`vless://${U}@h:1??type=ws`).transport.type).toBe('tcp');
  });
});
