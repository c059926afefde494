// Picks the builder for a profile and hands its proxy and server list to the assembly.
import { parseAmneziaWg, type AmneziaWgConfig } from '$lib/links/amneziawg';
import { parseHysteria2, type Hysteria2Link } from '$lib/links/hysteria2';
import { parseVless, type VlessLink } from '$lib/links/vless';
import { settings } from '$lib/settings';
import type { Profile } from '$lib/state/profile';
import { assembleConfig } from './assemble';
import { isDottedIpv4, PROXY_TAG, type ConfigOptions, type JsonObject, type Outbound, type SingboxConfig } from './constants';
import { buildAwgEndpoint, buildHysteria2Outbound, buildVlessOutbound } from './outbounds';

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
