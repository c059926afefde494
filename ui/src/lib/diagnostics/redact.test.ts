import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { redactAddresses } from './redact';

const A = '<адрес>';

describe('redactAddresses over core log lines', () => {
  it.each([
    // URLs
    ['public IPv4 authority keeps scheme and path', 'GET http://203.0.113.7:8443/api/v1/x failed', `GET http://${A}/api/v1/x failed`],
    ['controller URL on loopback stays', 'dial http://127.0.0.1:9090/proxies/vpn-out/delay', 'dial http://127.0.0.1:9090/proxies/vpn-out/delay'],
    ['localhost without port stays', 'see https://localhost/x', 'see https://localhost/x'],
    ['scheme letter case kept', 'WSS://edge.example.net/ws?ed=2048 closed', `WSS://${A}/ws?ed=2048 closed`],
    ['user info goes with the authority', 'https://user:pw@cdn.example.org:443/a', `https://${A}/a`],
    ['bracketed loopback with port stays', 'get http://[::1]:9090/version', 'get http://[::1]:9090/version'],
    ['bracketed loopback without port stays', 'get http://[::1]/version', 'get http://[::1]/version'],
    ['bracketed IPv6 authority leaves no debris', 'get http://[2001:db8::5]:9090/x', `get http://${A}/x`],
    ['bracketed link-local authority', 'wss://[fe80::1%25eth0]:443/ws', `wss://${A}/ws`],
    ['authority ends at a quote', 'url="https://198.51.100.1:2053"', `url="https://${A}"`],
    ['authority ends at a closing parenthesis', '(https://api.example.com)', `(https://${A})`],
    ['authority ends at a closing bracket', '[https://api.example.com] down', `[https://${A}] down`],
    ['a word glued before the scheme is not a URL start', 'xhttp://api.example.com:443/', `xhttp://${A}/`],
    // host and port
    ['IPv4 with port in running text', 'outbound/vless[vpn-out]: dial tcp 203.0.113.7:443: i/o timeout', `outbound/vless[vpn-out]: dial tcp ${A}: i/o timeout`],
    ['host name with port', 'connect to nl-ams.vpn.example.net:8443 refused', `connect to ${A} refused`],
    ['loopback host:port stays', 'listen 127.0.0.1:9090 and localhost:1080', 'listen 127.0.0.1:9090 and localhost:1080'],
    ['upper-case LOCALHOST is a plain word, not the loopback name', 'LOCALHOST:80', 'LOCALHOST:80'],
    ['a dotless name with port is kept', 'router:8080 up', 'router:8080 up'],
    // bracketed IPv6
    ['bracketed link-local with port', 'dial udp [fe80::1]:51820: no route', `dial udp ${A}: no route`],
    ['bracketed IPv6 without port', 'peer [2001:db8::1] gone', `peer ${A} gone`],
    ['bracketed loopback IPv6 with port stays', 'bind [::1]:9090', 'bind [::1]:9090'],
    // bare IPv4
    ['bare private IPv4', 'route 10.0.0.1 via tun0', `route ${A} via tun0`],
    ['bare loopback IPv4 stays', 'from 127.0.0.1', 'from 127.0.0.1'],
    ['inbound pair', 'inbound/tun[tun-in]: 172.19.0.1:53422 -> 8.8.8.8:53', `inbound/tun[tun-in]: ${A} -> ${A}`],
    // look-ups and server names
    ['lookup keeps the keyword and one blank', 'dns: lookup   api.example.com: no such host', `dns: lookup ${A}: no such host`],
    ['Resolve keeps its case', 'Resolve edge-1.example.net failed', `Resolve ${A} failed`],
    ['sni=', 'tls: handshake sni=edge.example.net failed', `tls: handshake sni=${A} failed`],
    ['server_name:', 'server_name: edge.example.net', `server_name: ${A}`],
    ['ServerName = ', 'ServerName = edge.example.net', `ServerName = ${A}`],
    // nothing to mask
    ['plain Russian text', 'ядро остановилось: exit status 1', 'ядро остановилось: exit status 1'],
    ['version numbers with three parts', 'sing-box version 1.13.10', 'sing-box version 1.13.10'],
    ['empty', '', ''],
  ])('%s', (_label, line, masked) => {
    expect(redactAddresses(line)).toBe(masked);
  });

  it('masks a whole multi-line journal at once', () => {
    const text = 'FATAL start service: dial 203.0.113.9:443\n[veyra] core exited\nlookup x.example.org';
    expect(redactAddresses(text)).toBe(`FATAL start service: dial ${A}\n[veyra] core exited\nlookup ${A}`);
  });

  it('is stable: masking twice changes nothing more', () => {
    const once = redactAddresses('http://[2001:db8::1]:80/x 1.2.3.4:5 sni=a.b lookup c.d');
    expect(redactAddresses(once)).toBe(once);
  });
});

describe('no public IPv4 address survives', () => {
  const octet = fc.integer({ min: 0, max: 255 });
  const publicIpv4 = fc
    .tuple(octet, octet, octet, octet)
    .filter(([a, b]) => a !== 0 && a !== 10 && a !== 127 && !(a === 192 && b === 168) && !(a === 172 && b >= 16 && b < 32) && a < 224)
    .map((o) => o.join('.'));
  const port = fc.integer({ min: 1, max: 65535 });
  const word = fc.constantFrom('dial', 'tcp', 'udp', 'inbound/tun[tun-in]:', 'ERROR', 'ядро', 'i/o timeout', 'sing-box', 'v1.13.10', '->');
  const path = fc.constantFrom('', '/', '/api/v1/health', '/ws?ed=2048', '/proxies/vpn-out/delay');
  const addressForm = fc.oneof(
    publicIpv4,
    fc.tuple(publicIpv4, port).map(([ip, p]) => `${ip}:${p}`),
    fc.tuple(fc.constantFrom('http', 'https', 'ws', 'wss', 'HTTPS'), publicIpv4, fc.option(port), path).map(
      ([s, ip, p, rest]) => `${s}://${ip}${p === null ? '' : `:${p}`}${rest}`,
    ),
    publicIpv4.map((ip) => `lookup ${ip}`),
    publicIpv4.map((ip) => `sni=${ip}`),
    fc.tuple(publicIpv4, port).map(([ip, p]) => `http://user:pw@${ip}:${p}/`),
  );
  const separator = fc.constantFrom(' ', ', ', ' -> ', '(', ')', '=', '\t', '"', "'", '[', ']', ': ', '\n', '/', '<', '>');
  const line = fc.array(fc.tuple(fc.oneof(word, addressForm), separator), { minLength: 1, maxLength: 8 }).map((parts) =>
    parts.map(([token, sep]) => token + sep).join(''),
  );

  it('any dotted IPv4 left in a masked line is the loopback address', () => {
    fc.assert(
      fc.property(line, (text) => {
        const left = redactAddresses(text).match(/(?<![\d.])\d{1,3}(?:\.\d{1,3}){3}(?![\d.])/g) ?? [];
        expect(left.filter((ip) => ip !== '127.0.0.1')).toEqual([]);
      }),
      { numRuns: 2000 },
    );
  });
});
