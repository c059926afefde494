// The proxy objects of the document: a VLESS or Hysteria2 outbound, or an AmneziaWG endpoint.
import type { AmneziaWgConfig } from '$lib/links/amneziawg';
import type { Hysteria2Link } from '$lib/links/hysteria2';
import { readNumber } from '$lib/links/numeric';
import type { VlessLink } from '$lib/links/vless';
import { PROXY_TAG, type Json, type JsonObject, type Outbound, type ResolvedHosts } from './constants';

function lookUp(resolved: ResolvedHosts | undefined, host: string): string | undefined {
  if (resolved === undefined) return undefined;
  if (resolved instanceof Map) return resolved.get(host);
  // Own members only: a server named "constructor" must not find the prototype's.
  const record = resolved as Readonly<Record<string, string>>;
  return Object.hasOwn(record, host) ? record[host] : undefined;
}

function serverFor(host: string, resolved: ResolvedHosts | undefined): string {
  return lookUp(resolved, host) ?? host;
}

function vlessTransport(link: VlessLink, server: string): JsonObject | undefined {
  const t = link.transport;
  switch (t.type) {
    case 'ws': {
      const out: JsonObject = { type: 'ws' };
      if (t.wsPath) out.path = t.wsPath;
      // Behind a resolved address the server still needs its name in the Host header.
      const hostHeader = t.wsHost || (server !== link.host ? link.host : '');
      if (hostHeader) out.headers = { Host: hostHeader };
      return out;
    }
    case 'grpc': {
      const out: JsonObject = { type: 'grpc' };
      if (t.serviceName) out.service_name = t.serviceName;
      return out;
    }
    case 'http':
    case 'xhttp': {
      const out: JsonObject = { type: 'http' };
      if (t.wsPath) out.path = t.wsPath;
      if (t.wsHost) out.headers = { Host: t.wsHost };
      return out;
    }
    default:
      return undefined;
  }
}

function vlessTls(link: VlessLink): JsonObject | undefined {
  if (link.security !== 'tls' && link.security !== 'reality') return undefined;
  const tls = link.tls;
  if (!tls) throw new Error('internal: security=tls/reality requires v.tls — parser bug?');
  const out: JsonObject = { enabled: true, server_name: tls.sni };
  if (tls.alpn && tls.alpn.length > 0) out.alpn = [...tls.alpn];
  if (tls.fingerprint) {
    out.utls = { enabled: true, fingerprint: tls.fingerprint };
  } else if (link.security === 'reality') {
    // The core refuses a Reality client without uTLS; without a fingerprint it uses its default.
    out.utls = { enabled: true };
  }
  if (link.security === 'reality') {
    const reality = link.reality;
    if (!reality) throw new Error('internal: security=reality requires v.reality — parser bug?');
    out.reality = { enabled: true, public_key: reality.publicKey, short_id: reality.shortId ?? '' };
  }
  return out;
}

export function buildVlessOutbound(link: VlessLink, tag: string = PROXY_TAG, resolvedHosts?: ResolvedHosts): Outbound {
  const server = serverFor(link.host, resolvedHosts);
  const out: Outbound = { type: 'vless', tag, server, server_port: link.port, uuid: link.uuid };
  if (link.flow) out.flow = link.flow;
  const transport = vlessTransport(link, server);
  if (transport) out.transport = transport;
  const tls = vlessTls(link);
  if (tls) out.tls = tls;
  return out;
}

export function buildHysteria2Outbound(link: Hysteria2Link, resolvedHosts?: ResolvedHosts): Outbound {
  const tls: JsonObject = { enabled: true, server_name: link.sni };
  if (link.insecure) tls.insecure = true;
  if (link.alpn && link.alpn.length > 0) tls.alpn = [...link.alpn];
  const out: Outbound = {
    type: 'hysteria2',
    tag: PROXY_TAG,
    server: serverFor(link.host, resolvedHosts),
    server_port: link.port,
    password: link.password,
    tls,
  };
  if (link.obfs) out.obfs = { type: 'salamander', password: link.obfs.password };
  return out;
}

/** A range such as 100-200 stays text; anything that reads as a finite number becomes one. */
function headerValue(value: string): Json {
  if (value.includes('-')) return value;
  const n = readNumber(value);
  return Number.isFinite(n) ? n : value;
}

export function buildAwgEndpoint(cfg: AmneziaWgConfig, resolvedHosts?: ResolvedHosts): JsonObject {
  const slash = cfg.address.indexOf('/');
  const address = (slash < 0 ? cfg.address : cfg.address.slice(0, slash)) + '/32';
  const out: JsonObject = {
    type: 'awg',
    tag: PROXY_TAG,
    address: [address],
    private_key: cfg.privateKey,
    peers: [
      {
        // A name is replaced by its resolved address: the only resolver sits behind this tunnel.
        address: serverFor(cfg.endpoint.host, resolvedHosts),
        port: cfg.endpoint.port,
        public_key: cfg.peerPublicKey,
        preshared_key: cfg.presharedKey,
        allowed_ips: ['0.0.0.0/0', '::/0'],
        persistent_keepalive_interval: 10,
      },
    ],
    jc: cfg.jc,
    jmin: cfg.jmin,
    jmax: cfg.jmax,
    s1: cfg.s1,
    s2: cfg.s2,
    s3: cfg.s3,
    s4: cfg.s4,
    h1: headerValue(cfg.h1),
    h2: headerValue(cfg.h2),
    h3: headerValue(cfg.h3),
    h4: headerValue(cfg.h4),
  };
  if (cfg.mtu !== undefined) out.mtu = cfg.mtu;
  return out;
}

