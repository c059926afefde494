// Picks the builder for a profile and hands its proxy and server list to the assembly.
import { parseAmneziaWg, type AmneziaWgConfig } from '$lib/links/amneziawg';
import { parseHysteria2, type Hysteria2Link } from '$lib/links/hysteria2';
import { parseVless, type VlessLink } from '$lib/links/vless';
import { settings } from '$lib/settings';
import type { Profile } from '$lib/state/profile';
import { assembleConfig } from './assemble';
import {
  isDottedIpv4,
  isIpLiteral,
  PROXY_TAG,
  RETURN_CHECK_TAG,
  type ConfigOptions,
  type JsonObject,
  type Outbound,
  type ReturnTarget,
  type SingboxConfig,
} from './constants';
import { buildAwgEndpoint, buildHysteria2Outbound, buildVlessOutbound } from './outbounds';

const dottedServers = (outbounds: readonly Outbound[]) =>
  outbounds.map((o) => o.server).filter((s): s is string => typeof s === 'string' && isDottedIpv4(s));

interface ReturnCheck {
  outbounds: Outbound[];
  endpoints: JsonObject[];
}

const NO_RETURN_CHECK: ReturnCheck = { outbounds: [], endpoints: [] };

/**
 * The location to come back to, as an outbound (or endpoint) of its own beside the one in use.
 * Its server is not excluded from the tunnel's routes: only the core dials it, and the core's
 * sockets leave by the physical interface whatever the routes say. Nothing when it cannot be
 * carried: a text that no longer parses must not keep the location in use from starting, and
 * an AmneziaWG peer given by name would be looked up while the core starts, through a resolver
 * behind the tunnel, where a failure ends the whole start.
 */
function returnCheck(target: ReturnTarget | null | undefined, options: ConfigOptions): ReturnCheck {
  if (!target) return NO_RETURN_CHECK;
  try {
    switch (target.kind) {
      case 'vless':
        return { outbounds: [buildVlessOutbound(parseVless(target.rawConfig), RETURN_CHECK_TAG, options.resolvedHosts)], endpoints: [] };
      case 'hysteria2':
        return { outbounds: [{ ...buildHysteria2Outbound(parseHysteria2(target.rawConfig), options.resolvedHosts), tag: RETURN_CHECK_TAG }], endpoints: [] };
      case 'amneziawg': {
        const endpoint: JsonObject = { ...buildAwgEndpoint(parseAmneziaWg(target.rawConfig), options.resolvedHosts), tag: RETURN_CHECK_TAG };
        const peer = (endpoint.peers as JsonObject[])[0];
        return typeof peer.address === 'string' && isIpLiteral(peer.address) ? { outbounds: [], endpoints: [endpoint] } : NO_RETURN_CHECK;
      }
      default:
        return NO_RETURN_CHECK;
    }
  } catch {
    return NO_RETURN_CHECK;
  }
}

/** The proxies and endpoints of the location in use, with the location to come back to added. */
function assembleWith(proxies: Outbound[], options: ConfigOptions, endpoints: JsonObject[], servers: string[]): SingboxConfig {
  const extra = returnCheck(options.returnTo, options);
  return assembleConfig([...proxies, ...extra.outbounds], options, [...endpoints, ...extra.endpoints], servers);
}

export function generateVlessConfig(link: VlessLink, options: ConfigOptions = {}): SingboxConfig {
  const outbound = buildVlessOutbound(link, PROXY_TAG, options.resolvedHosts);
  return assembleWith([outbound], options, [], dottedServers([outbound]));
}

export function generateHysteria2Config(link: Hysteria2Link, options: ConfigOptions = {}): SingboxConfig {
  const outbound = buildHysteria2Outbound(link, options.resolvedHosts);
  return assembleWith([outbound], options, [], dottedServers([outbound]));
}

export function generateAmneziaWgConfig(cfg: AmneziaWgConfig, options: ConfigOptions = {}): SingboxConfig {
  const endpoint = buildAwgEndpoint(cfg, options.resolvedHosts);
  const peer = (endpoint.peers as JsonObject[])[0];
  const servers = typeof peer.address === 'string' && isDottedIpv4(peer.address) ? [peer.address] : [];
  return assembleWith([], options, [endpoint], servers);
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
  return assembleWith([...relays, group], options, [], servers);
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
