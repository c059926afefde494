import { cutAt, readQuery, splitHostPort, splitList, type EndpointMessages } from './endpoint';
import { Hysteria2ParseError } from './errors';

export interface Hysteria2Link {
  password: string;
  host: string;
  port: number;
  remark: string;
  /** The "sni" parameter, or the link's host name when there is none. */
  sni: string;
  insecure: boolean;
  alpn?: string[];
  obfs?: { type: 'salamander'; password: string };
}

const SCHEMES = ['hysteria2://', 'hy2://'];

const ENDPOINT_MESSAGES: EndpointMessages = {
  noClosingBracket: 'у адреса IPv6 нет закрывающей скобки',
  noPortAfterIpv6: 'после адреса IPv6 нет :порта',
  noPort: 'не указан :порт',
  emptyHost: 'пустой хост',
  badPort: (p) => `недопустимый порт: ${p}`,
};

const fail = (detail: string) => new Hysteria2ParseError(detail);

function decodeLoosely(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function readObfs(params: URLSearchParams): Hysteria2Link['obfs'] {
  const kind = (params.get('obfs') ?? '').trim().toLowerCase();
  if (kind === '' || kind === 'none') return undefined;
  if (kind !== 'salamander') throw fail(`неизвестный obfs: ${kind}`);
  // A present but empty "obfs-password" is not passed over for the underscore spelling.
  const password = params.has('obfs-password') ? params.get('obfs-password') : params.get('obfs_password');
  if (!password) throw fail('obfs=salamander без obfs-password');
  return { type: 'salamander', password };
}

/**
 * Reads a hysteria2:// or hy2:// share link. Fails with Hysteria2ParseError; a malformed percent
 * escape in the password fails with the decoder's own URIError.
 */
export function parseHysteria2(text: string): Hysteria2Link {
  const trimmed = text.trim();
  const scheme = SCHEMES.find((s) => trimmed.slice(0, s.length).toLowerCase() === s);
  if (scheme === undefined) throw fail('ожидалась схема hy2:// или hysteria2://');
  const afterScheme = trimmed.slice(scheme.length);
  if (afterScheme === '') throw fail('после схемы ничего нет');

  const [beforeHash, fragment] = cutAt(afterScheme, '#');
  const remark = fragment === null ? '' : decodeLoosely(fragment);
  const [rest, query] = cutAt(beforeHash, '?');
  const params = readQuery(query ?? '');

  // The last "@": a password may itself contain "@".
  const at = rest.lastIndexOf('@');
  if (at < 0) throw fail('не указан пароль перед @');
  const password = decodeURIComponent(rest.slice(0, at));
  if (password === '') throw fail('пустой пароль');
  const { host, port } = splitHostPort(rest.slice(at + 1), ENDPOINT_MESSAGES, fail);

  const sni = (params.get('sni') ?? '').trim() || host;
  const insecureText = (params.get('insecure') ?? '').trim().toLowerCase();
  const link: Hysteria2Link = { password, host, port, remark, sni, insecure: insecureText === '1' || insecureText === 'true' };

  const alpn = splitList(params.get('alpn') ?? '');
  if (alpn.length > 0) link.alpn = alpn;
  const obfs = readObfs(params);
  if (obfs !== undefined) link.obfs = obfs;
  return link;
}
