import { splitHostPort, splitList, type EndpointMessages, type HostPort } from './endpoint';
import { AmneziaWgParseError } from './errors';
import { readWholeNumber } from './numeric';

export interface AmneziaWgConfig {
  privateKey: string;
  /** As written, prefix length included. */
  address: string;
  dns: string[];
  mtu?: number;
  jc: number;
  jmin: number;
  jmax: number;
  s1: number;
  s2: number;
  s3: number;
  s4: number;
  /** Header values stay text: a single number or a range such as 100-200. */
  h1: string;
  h2: string;
  h3: string;
  h4: string;
  peerPublicKey: string;
  presharedKey: string;
  endpoint: HostPort;
  allowedIPs: string[];
  persistentKeepalive?: number;
  remark: string;
}

const ENDPOINT_MESSAGES: EndpointMessages = {
  noClosingBracket: 'IPv6 Endpoint missing closing bracket',
  noPortAfterIpv6: 'Endpoint IPv6 host needs :port',
  noPort: 'Endpoint must be host:port',
  emptyHost: 'Endpoint empty host',
  badPort: (p) => `Endpoint invalid port: ${p}`,
};

const fail = (detail: string) => new AmneziaWgParseError(detail);

const splitLines = (text: string) => text.split(/\r?\n/);

type Section = Map<string, string>;

/** Keys of every "[name]" section, later sections of the same name overriding earlier keys. */
export function readIniSection(text: string, name: string): Section {
  const header = `[${name}]`;
  const keys: Section = new Map();
  let inside = false;
  for (const raw of splitLines(text)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    if (line.startsWith('[') && line.endsWith(']')) {
      inside = line === header;
      continue;
    }
    if (!inside) continue;
    const eq = line.indexOf('=');
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim();
    if (key === '') continue;
    keys.set(key, line.slice(eq + 1).trim());
  }
  if (keys.size === 0) throw fail(`section [${name}] missing or empty`);
  return keys;
}

function required(section: Section, key: string, sectionName: string): string {
  const v = section.get(key);
  if (!v) throw fail(`missing required key '${key}' in [${sectionName}]`);
  return v;
}

function toCount(key: string, value: string): number {
  const n = readWholeNumber(value);
  if (n === null || n < 0) throw fail(`'${key}' must be a non-negative integer, got: ${value}`);
  return n;
}

function optionalCount(section: Section, key: string): number | undefined {
  const v = section.get(key);
  return v ? toCount(key, v) : undefined;
}

/** A WireGuard-style text with the AmneziaWG obfuscation keys. */
export function parseWgConf(text: string): AmneziaWgConfig {
  const iface = readIniSection(text, 'Interface');
  const peer = readIniSection(text, 'Peer');
  const inIface = (key: string) => required(iface, key, 'Interface');
  const countInIface = (key: string) => toCount(key, inIface(key));
  const inPeer = (key: string) => required(peer, key, 'Peer');

  const privateKey = inIface('PrivateKey');
  const address = inIface('Address');
  const dns = splitList(iface.get('DNS') ?? '');
  const mtu = optionalCount(iface, 'MTU');
  const jc = countInIface('Jc');
  const jmin = countInIface('Jmin');
  const jmax = countInIface('Jmax');
  const s1 = countInIface('S1');
  const s2 = countInIface('S2');
  const s3 = countInIface('S3');
  const s4 = countInIface('S4');
  const h1 = inIface('H1');
  const h2 = inIface('H2');
  const h3 = inIface('H3');
  const h4 = inIface('H4');
  const peerPublicKey = inPeer('PublicKey');
  const presharedKey = inPeer('PresharedKey');
  const endpointText = inPeer('Endpoint');
  const allowedText = inPeer('AllowedIPs');
  const persistentKeepalive = optionalCount(peer, 'PersistentKeepalive');
  const endpoint = splitHostPort(endpointText, ENDPOINT_MESSAGES, fail);

  return {
    privateKey,
    address,
    dns,
    ...(mtu !== undefined ? { mtu } : {}),
    jc, jmin, jmax, s1, s2, s3, s4, h1, h2, h3, h4,
    peerPublicKey,
    presharedKey,
    endpoint,
    allowedIPs: splitList(allowedText),
    ...(persistentKeepalive !== undefined ? { persistentKeepalive } : {}),
    remark: 'AmneziaWG',
  };
}

const isObjectLike = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function decodeBase64Url(payload: string): string {
  let b64 = payload;
  while (b64.length % 4 !== 0) b64 += '=';
  b64 = b64.replace(/-/g, '+').replace(/_/g, '/');
  try {
    // One byte per character: the payload's bytes are taken as they are, not as UTF-8.
    return atob(b64);
  } catch (e) {
    throw fail(`vpn:// payload is not valid base64: ${errorText(e)}`);
  }
}

function parseJson(text: string, what: string): unknown {
  try {
    return JSON.parse(text);
  } catch (e) {
    throw fail(`${what} JSON parse failed: ${errorText(e)}`);
  }
}

/** An Amnezia vpn:// link: base64url of a JSON document whose amnezia-awg container holds the config. */
export function parseAmneziaUrl(text: string): AmneziaWgConfig {
  const body = parseJson(decodeBase64Url(text.slice('vpn://'.length)), 'vpn:// payload');
  // A list passes here and fails at "containers".
  if (!isObjectLike(body)) throw fail('vpn:// payload is not a JSON object');
  const containers = body.containers;
  if (!Array.isArray(containers) || containers.length === 0) throw fail("vpn:// payload missing 'containers' array");
  const awg = containers.find((c): c is Record<string, unknown> => isObjectLike(c) && c.container === 'amnezia-awg');
  if (awg === undefined) throw fail('vpn:// payload has no amnezia-awg container (only AmneziaWG supported)');
  const block = awg['amnezia-awg'];
  if (!isObjectLike(block)) throw fail('vpn:// amnezia-awg block is malformed');
  const lastConfig = block.last_config;
  if (typeof lastConfig !== 'string') throw fail('vpn:// amnezia-awg.last_config must be a string');
  const inner = parseJson(lastConfig, 'amnezia-awg.last_config');
  if (!isObjectLike(inner)) throw fail('amnezia-awg.last_config is not a JSON object');
  if (typeof inner.config !== 'string') throw fail('amnezia-awg.last_config.config (the WireGuard text) missing');
  const cfg = parseWgConf(inner.config);
  if (typeof body.description === 'string' && body.description !== '') cfg.remark = body.description;
  return cfg;
}

/** An Amnezia vpn:// link or a WireGuard-style text beginning with its [Interface] section. */
export function parseAmneziaWg(text: string): AmneziaWgConfig {
  const trimmed = text.trim();
  if (trimmed.startsWith('vpn://')) return parseAmneziaUrl(trimmed);
  const first = splitLines(trimmed)
    .map((l) => l.trim())
    .find((l) => l !== '' && !l.startsWith('#'));
  if (first !== '[Interface]') throw fail('input must start with [Interface] (WG .conf) or vpn:// (Amnezia URL)');
  return parseWgConf(trimmed);
}
