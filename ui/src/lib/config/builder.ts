// Turns a profile and the user's settings into the core's configuration document. Pure: no
// state, no I/O; the host fills the two placeholders before the document reaches the core.
import type { AmneziaWgConfig } from '$lib/links/amneziawg';
import type { Hysteria2Link } from '$lib/links/hysteria2';
import { parseAmneziaWg } from '$lib/links/amneziawg';
import { parseHysteria2 } from '$lib/links/hysteria2';
import { readNumber } from '$lib/links/numeric';
import { parseVless, type VlessLink } from '$lib/links/vless';
import { settings } from '$lib/settings';
import type { Profile } from '$lib/state/profile';

export const PROXY_TAG = 'vpn-out';
export const DIRECT_TAG = 'direct';
export const TUN_TAG = 'tun-in';
export const TUNNEL_DNS_TAG = 'vpn-dns';
export const LOCAL_DNS_TAG = 'resolver-bootstrap';
export const GEOIP_TAG = 'geoip-ru';
export const CONTROLLER_ADDRESS = '127.0.0.1:9090';
export const SECRET_PLACEHOLDER = '__CLASH_API_SECRET__';
export const GEOIP_PATH_PLACEHOLDER = '__GEOIP_RU_PATH__';
export const DEFAULT_DNS_SERVER = '1.1.1.1';
export const PRIVATE_RANGES = ['10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '169.254.0.0/16', '100.64.0.0/10', 'fc00::/7', 'fe80::/10'] as const;

const DNS_PRESETS: Readonly<Record<string, string>> = {
  cloudflare: '1.1.1.1',
  google: '8.8.8.8',
  quad9: '9.9.9.9',
  adguard: '94.140.14.14',
};

export type ResolvedHosts = Readonly<Record<string, string>> | ReadonlyMap<string, string>;

export interface ConfigOptions {
  dnsServer?: string;
  excludeDomains?: readonly string[];
  /** Only false turns LAN access off. */
  allowLan?: boolean;
  resolvedHosts?: ResolvedHosts;
}

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };
export type Outbound = JsonObject;
export type SingboxConfig = JsonObject;

const DOTTED_IPV4 = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

/** Four dot-separated groups of digits (a group above 255 still counts). */
export function isDottedIpv4(value: string): boolean {
  return DOTTED_IPV4.test(value);
}

export function isIpLiteral(value: string): boolean {
  return isDottedIpv4(value) || value.includes(':');
}

/** A preset name, or any other text taken as the resolver address itself. */
export function dnsServerForPreset(preset?: string | null): string {
  if (!preset) return DNS_PRESETS.cloudflare;
  return Object.hasOwn(DNS_PRESETS, preset) ? DNS_PRESETS[preset] : preset;
}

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

const hasHostNameServer = (o: Outbound) => typeof o.server === 'string' && !isIpLiteral(o.server);

function routeRules(domains: string[]): JsonObject[] {
  const rules: JsonObject[] = [
    { inbound: TUN_TAG, action: 'sniff' },
    { protocol: ['dns'], action: 'hijack-dns' },
    { process_name: ['tailscaled.exe', 'tailscale.exe'], outbound: DIRECT_TAG },
    { ip_is_private: true, outbound: DIRECT_TAG },
    { ip_cidr: ['100.64.0.0/10', 'fd7a:115c:a1e0::/48'], outbound: DIRECT_TAG },
    { rule_set: [GEOIP_TAG], outbound: DIRECT_TAG },
  ];
  if (domains.length > 0) rules.push({ domain_suffix: domains, outbound: DIRECT_TAG });
  return rules;
}

export function assembleConfig(
  proxyOutbounds: readonly Outbound[],
  options: ConfigOptions = {},
  endpoints: readonly JsonObject[] = [],
  serverAddresses: readonly string[] = [],
): SingboxConfig {
  const dnsServer = options.dnsServer || DEFAULT_DNS_SERVER;
  const domains = (options.excludeDomains ?? []).filter((d) => d.trim() !== '');
  const needsLocalResolver = proxyOutbounds.some(hasHostNameServer);
  const outbounds = proxyOutbounds.map((o) => (hasHostNameServer(o) ? { ...o, domain_resolver: LOCAL_DNS_TAG } : { ...o }));

  const servers: JsonObject[] = [{ tag: TUNNEL_DNS_TAG, type: 'udp', server: dnsServer, server_port: 53, detour: PROXY_TAG }];
  if (needsLocalResolver) servers.push({ tag: LOCAL_DNS_TAG, type: 'local' });

  const excluded = serverAddresses.map((a) => `${a}/32`);
  if (options.allowLan !== false) excluded.push(...PRIVATE_RANGES);
  const tun: JsonObject = {
    type: 'tun',
    tag: TUN_TAG,
    address: ['172.18.0.1/30', 'fd00::1/126'],
    auto_route: true,
    strict_route: false,
    stack: 'system',
  };
  if (excluded.length > 0) tun.route_exclude_address = excluded;
  tun.route_exclude_address_set = [GEOIP_TAG];

  const doc: SingboxConfig = {
    log: { level: 'fatal', disabled: false },
    dns: { servers, final: TUNNEL_DNS_TAG, strategy: 'ipv4_only' },
    experimental: { clash_api: { external_controller: CONTROLLER_ADDRESS, secret: SECRET_PLACEHOLDER } },
    inbounds: [tun],
    outbounds: [...outbounds, { type: 'direct', tag: DIRECT_TAG }],
  };
  if (endpoints.length > 0) doc.endpoints = [...endpoints];
  doc.route = {
    rules: routeRules(domains),
    rule_set: [{ type: 'local', tag: GEOIP_TAG, format: 'binary', path: GEOIP_PATH_PLACEHOLDER }],
    final: PROXY_TAG,
    auto_detect_interface: true,
  };
  return doc;
}

const dottedServers = (outbounds: readonly Outbound[]) =>
  outbounds.map((o) => o.server).filter((s): s is string => typeof s === 'string' && isDottedIpv4(s));

export function generateVlessConfig(link: VlessLink, options: ConfigOptions = {}): SingboxConfig {
  const outbound = buildVlessOutbound(link, PROXY_TAG, options.resolvedHosts);
  return assembleConfig([outbound], options, [], dottedServers([outbound]));
}

export function generateHysteria2Config(link: Hysteria2Link, options: ConfigOptions = {}): SingboxConfig {
  const outbound = buildHysteria2Outbound(link, options.resolvedHosts);
  return assembleConfig([outbound], options, [], dottedServers([outbound]));
}

export function generateAmneziaWgConfig(cfg: AmneziaWgConfig, options: ConfigOptions = {}): SingboxConfig {
  const endpoint = buildAwgEndpoint(cfg, options.resolvedHosts);
  const peer = (endpoint.peers as JsonObject[])[0];
  const servers = typeof peer.address === 'string' && isDottedIpv4(peer.address) ? [peer.address] : [];
  return assembleConfig([], options, [endpoint], servers);
}

export function generateSingboxConfigMulti(links: readonly VlessLink[], options: ConfigOptions = {}): SingboxConfig {
  if (links.length === 0) throw new Error('generateSingboxConfigMulti requires at least one profile');
  const relays = links.map((link, i) => buildVlessOutbound(link, `out-${i}`, options.resolvedHosts));
  const group: Outbound = {
    type: 'urltest',
    tag: PROXY_TAG,
    outbounds: relays.map((o) => o.tag as string),
    url: settings.urlTestUrl,
    interval: '3m',
    tolerance: 50,
    interrupt_exist_connections: false,
  };
  const servers = [...new Set(dottedServers(relays))];
  return assembleConfig([...relays, group], options, [], servers);
}

export function generateSingboxConfig(profile: Pick<Profile, 'kind' | 'rawConfig' | 'relayConfigs'>, options: ConfigOptions = {}): SingboxConfig {
  switch (profile.kind) {
    case 'vless': {
      const relays = Array.isArray(profile.relayConfigs)
        ? profile.relayConfigs.filter((r): r is string => typeof r === 'string' && r.trim() !== '')
        : [];
      const primary = parseVless(profile.rawConfig);
      if (relays.length === 0) return generateVlessConfig(primary, options);
      return generateSingboxConfigMulti([primary, ...relays.map((r) => parseVless(r))], options);
    }
    case 'hysteria2':
      return generateHysteria2Config(parseHysteria2(profile.rawConfig), options);
    default:
      return generateAmneziaWgConfig(parseAmneziaWg(profile.rawConfig), options);
  }
}
