// Masking of network addresses in the core's output before it goes into a report the user
// sends to support. Loopback addresses stay: they say which local port was involved and
// reveal nothing about the user.

export const ADDRESS_PLACEHOLDER = '<адрес>';

const LOOPBACK: ReadonlySet<string> = new Set(['127.0.0.1', 'localhost', '::1', '[::1]']);

// A bracketed authority runs through its "]" and port; anything else stops before the first
// character that cannot be part of one (a "]" included, as in "(see [http://host])").
const URL_AUTHORITY = /\b(https?|wss?):\/\/(\[[^\s/"'\\)\]]*\](?::\d{1,5})?|[^\s/"'\\)\]]+)/gi;
const TRAILING_PORT = /:\d{1,5}$/;
const BRACKETED_IPV6 = /\[[0-9A-Fa-f]*:[0-9A-Fa-f:]*\](?::\d{1,5})?/g;
const HOST_AND_PORT =
  /\b(?:\d{1,3}(?:\.\d{1,3}){3}|localhost|[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+):\d{1,5}\b/g;
const BARE_IPV4 = /\b\d{1,3}(?:\.\d{1,3}){3}\b/g;
const LOOKUP = /\b(lookup|resolve)\s+([A-Za-z0-9._-]+)/gi;
const SERVER_NAME = /\b(sni|server_name|servername)(\s*[=:]\s*)([A-Za-z0-9._-]+)/gi;

function maskUrl(match: string, scheme: string, authority: string): string {
  return LOOPBACK.has(authority.replace(TRAILING_PORT, '')) ? match : `${scheme}://${ADDRESS_PLACEHOLDER}`;
}

function maskBracketed(match: string): string {
  return match.slice(0, match.indexOf(']') + 1) === '[::1]' ? match : ADDRESS_PLACEHOLDER;
}

function maskHostAndPort(match: string): string {
  return LOOPBACK.has(match.slice(0, match.lastIndexOf(':'))) ? match : ADDRESS_PLACEHOLDER;
}

function maskIpv4(match: string): string {
  return match === '127.0.0.1' ? match : ADDRESS_PLACEHOLDER;
}

/** The text with every non-loopback address, looked-up name and TLS server name masked. */
export function redactAddresses(text: string): string {
  return text
    .replace(URL_AUTHORITY, maskUrl)
    .replace(BRACKETED_IPV6, maskBracketed)
    .replace(HOST_AND_PORT, maskHostAndPort)
    .replace(BARE_IPV4, maskIpv4)
    .replace(LOOKUP, (_m, keyword: string) => `${keyword} ${ADDRESS_PLACEHOLDER}`)
    .replace(SERVER_NAME, (_m, keyword: string, separator: string) => `${keyword}${separator}${ADDRESS_PLACEHOLDER}`);
}
