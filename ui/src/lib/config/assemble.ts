// The document around the proxy: log, DNS, controller, TUN inbound, direct outbound and routing.
import {
  CONTROLLER_ADDRESS,
  CORE_MARK,
  DEFAULT_DNS_SERVER,
  DIRECT_TAG,
  GEOIP_PATH_PLACEHOLDER,
  GEOIP_TAG,
  isIpLiteral,
  LOCAL_DNS_TAG,
  PRIVATE_RANGES,
  PROXY_TAG,
  SECRET_PLACEHOLDER,
  TUN_INTERFACE,
  TUN_TAG,
  TUNNEL_DNS_TAG,
  type ConfigOptions,
  type JsonObject,
  type Outbound,
  type SingboxConfig,
} from './constants';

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
    interface_name: TUN_INTERFACE,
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
    // The core's own packets carry this mark, so that the block put up around a reconnection
    // lets them through while it refuses everyone else's.
    default_mark: CORE_MARK,
  };
  // With a second resolver the core no longer guesses which one resolves names for the direct
  // outbound and refuses the document; the tunnel's resolver is the one it used before.
  if (needsLocalResolver) doc.route.default_domain_resolver = TUNNEL_DNS_TAG;
  return doc;
}

