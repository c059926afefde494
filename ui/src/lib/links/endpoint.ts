import { readPort } from './numeric';

/** The five ways a "host:port" text can be wrong; each parser words them its own way. */
export interface EndpointMessages {
  noClosingBracket: string;
  noPortAfterIpv6: string;
  noPort: string;
  emptyHost: string;
  badPort: (portText: string) => string;
}

export interface HostPort {
  host: string;
  port: number;
}

export function splitHostPort(text: string, msg: EndpointMessages, fail: (detail: string) => Error): HostPort {
  let host: string;
  let portText: string;
  if (text.startsWith('[')) {
    const close = text.indexOf(']');
    if (close < 0) throw fail(msg.noClosingBracket);
    host = text.slice(1, close);
    if (text[close + 1] !== ':') throw fail(msg.noPortAfterIpv6);
    portText = text.slice(close + 2);
  } else {
    // The last colon, so an unbracketed IPv6 address followed by ":port" still splits at the port.
    const colon = text.lastIndexOf(':');
    if (colon < 0) throw fail(msg.noPort);
    host = text.slice(0, colon);
    portText = text.slice(colon + 1);
  }
  if (host === '') throw fail(msg.emptyHost);
  const port = readPort(portText);
  if (port === null) throw fail(msg.badPort(portText));
  return { host, port };
}

/** Query parameters read as a form body; the leading "?" keeps a query that itself starts with "?" intact. */
export function readQuery(query: string): URLSearchParams {
  return new URLSearchParams(`?${query}`);
}

/** Splits at "," and drops entries that are empty after trimming. */
export function splitList(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** Cuts `text` at the first `sep`: [before, after], after being null when `sep` is absent. */
export function cutAt(text: string, sep: string): [string, string | null] {
  const i = text.indexOf(sep);
  return i < 0 ? [text, null] : [text.slice(0, i), text.slice(i + sep.length)];
}
