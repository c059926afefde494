// Names, constants and value rules shared by every part of the configuration builder.
import type { ProfileKind } from '$lib/state/profile';

export const PROXY_TAG = 'vpn-out';
/**
 * The outbound of the location the user chose, carried while another stands in for it: no rule
 * routes to it, and the core dials it, outside the tunnel, only when the host tests it.
 */
export const RETURN_CHECK_TAG = 'return-check';
export const DIRECT_TAG = 'direct';
export const TUN_TAG = 'tun-in';
/** The tunnel's interface by a name of its own: the block lets through what goes into it. */
export const TUN_INTERFACE = 'veyra0';
/** The core's routing mark: no policy rule of the core's own uses it (sing-tun's are 0x2023–0x2025). */
export const CORE_MARK = 0x5659;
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
  /** The location to come back to, carried under RETURN_CHECK_TAG for its tests. */
  returnTo?: ReturnTarget | null;
}

export interface ReturnTarget {
  kind: ProfileKind;
  rawConfig: string;
}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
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

