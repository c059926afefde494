import { cutAt, readQuery, splitHostPort, splitList, type EndpointMessages } from './endpoint';
import { VlessParseError } from './errors';

export type VlessTransportType = 'tcp' | 'ws' | 'grpc' | 'xhttp' | 'http';
export type VlessSecurity = 'none' | 'tls' | 'reality';

export interface VlessTransport {
  type: VlessTransportType;
  /** ws, http and xhttp: the "host" parameter. */
  wsHost?: string;
  /** ws, http and xhttp: the "path" parameter, decoded once more. */
  wsPath?: string;
  serviceName?: string;
  mode?: 'gun' | 'multi';
  headerType?: 'http' | 'none';
}

export interface VlessTls {
  sni: string;
  alpn?: string[];
  fingerprint?: string;
}

export interface VlessReality {
  publicKey: string;
  shortId: string;
  spiderX: string;
}

export interface VlessLink {
  uuid: string;
  host: string;
  port: number;
  remark: string;
  encryption: string;
  transport: VlessTransport;
  security: VlessSecurity;
  tls?: VlessTls;
  reality?: VlessReality;
  flow?: string;
}

const SCHEME = 'vless://';
const UUID_RE = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const TRANSPORTS: readonly string[] = ['tcp', 'ws', 'grpc', 'xhttp', 'http'];
const SECURITIES: readonly string[] = ['none', 'tls', 'reality'];

const ENDPOINT_MESSAGES: EndpointMessages = {
  noClosingBracket: 'IPv6 address missing closing bracket',
  noPortAfterIpv6: 'missing :port after IPv6 host',
  noPort: 'missing :port',
  emptyHost: 'empty host',
  badPort: (p) => `invalid port: ${p}`,
};

const fail = (detail: string) => new VlessParseError(detail);

/** Present and non-empty, else undefined. */
function nonEmpty(params: URLSearchParams, name: string): string | undefined {
  const v = params.get(name);
  return v ? v : undefined;
}

function readTransport(type: VlessTransportType, params: URLSearchParams): VlessTransport {
  const t: VlessTransport = { type };
  switch (type) {
    case 'ws':
    case 'http':
    case 'xhttp': {
      // http and xhttp carry path and host like ws: the path is part of where the server listens.
      const host = nonEmpty(params, 'host');
      const path = nonEmpty(params, 'path');
      if (host !== undefined) t.wsHost = host;
      if (path !== undefined) t.wsPath = decodeURIComponent(path);
      break;
    }
    case 'grpc': {
      const service = nonEmpty(params, 'serviceName') ?? nonEmpty(params, 'servicename');
      if (service !== undefined) t.serviceName = service;
      const mode = params.get('mode');
      if (mode === 'gun' || mode === 'multi') t.mode = mode;
      break;
    }
    case 'tcp': {
      const headerType = params.get('headerType');
      if (headerType === 'http' || headerType === 'none') t.headerType = headerType;
      break;
    }
  }
  return t;
}

/**
 * Reads a vless:// share link. Fails with VlessParseError; a malformed percent escape in the
 * remark, the WebSocket path or the spider path fails with the decoder's own URIError.
 */
export function parseVless(text: string): VlessLink {
  if (text === '') throw fail('empty input');
  if (!text.startsWith(SCHEME)) throw fail('must start with vless://');

  const [beforeHash, fragment] = cutAt(text.slice(SCHEME.length), '#');
  const remark = fragment === null ? '' : decodeURIComponent(fragment);
  const [rest, query] = cutAt(beforeHash, '?');
  const params = readQuery(query ?? '');

  const [uuid, server] = cutAt(rest, '@');
  if (server === null) throw fail('missing @ between UUID and host');
  if (uuid === '') throw fail('empty UUID');
  if (!UUID_RE.test(uuid)) throw fail(`invalid UUID: ${uuid}`);
  if (server === '') throw fail('missing host:port');
  const { host, port } = splitHostPort(server, ENDPOINT_MESSAGES, fail);

  const encryption = params.get('encryption') ?? 'none';

  const type = params.get('type') ?? 'tcp';
  if (!TRANSPORTS.includes(type)) throw fail(`unsupported transport type: ${type}`);
  const transport = readTransport(type as VlessTransportType, params);

  const security = params.get('security') ?? 'none';
  if (!SECURITIES.includes(security)) throw fail(`unsupported security: ${security}`);

  const link: VlessLink = { uuid, host, port, remark, encryption, transport, security: security as VlessSecurity };

  if (security === 'tls' || security === 'reality') {
    const sni = nonEmpty(params, 'sni');
    if (sni === undefined) throw fail(`security=${security} requires SNI`);
    const tls: VlessTls = { sni };
    const alpn = nonEmpty(params, 'alpn');
    if (alpn !== undefined) tls.alpn = splitList(alpn);
    const fp = nonEmpty(params, 'fp');
    if (fp !== undefined) tls.fingerprint = fp;
    link.tls = tls;
  }

  if (security === 'reality') {
    const publicKey = nonEmpty(params, 'pbk');
    if (publicKey === undefined) throw fail('security=reality requires pbk');
    const spx = nonEmpty(params, 'spx');
    link.reality = {
      publicKey,
      shortId: params.get('sid') ?? '',
      spiderX: spx === undefined ? '/' : decodeURIComponent(spx),
    };
  }

  const flow = nonEmpty(params, 'flow');
  if (flow !== undefined) link.flow = flow;
  return link;
}
