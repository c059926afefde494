import { isJsonObject as isObject, type JsonObject } from '$lib/base/json';
import { BootstrapNetworkError, networkFailureKind } from './errors';

export { isObject, type JsonObject };

/** A fetched answer with its body read whole as text. */
export interface RawAnswer {
  status: number;
  ok: boolean;
  text: string;
}

/** Sends one request; a failure before the whole answer arrives is a network error. */
export async function send(url: string, init: RequestInit): Promise<RawAnswer> {
  try {
    const response = await fetch(url, init);
    const text = await response.text();
    return { status: response.status, ok: response.ok, text };
  } catch (error) {
    throw new BootstrapNetworkError(networkFailureKind(error));
  }
}

export function postJson(url: string, body: unknown): Promise<RawAnswer> {
  return send(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

/**
 * The body as a JSON object; undefined when it is not JSON or is JSON of another shape
 * (null, a number, a list), which callers treat alike as an unreadable answer.
 */
export function parseObject(text: string): JsonObject | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  return isObject(value) ? value : undefined;
}

/** Like `parseObject`, but an unreadable body is a failure of its own (not a backend error). */
export function requireObject(text: string): JsonObject {
  const body = parseObject(text);
  if (body === undefined) throw new SyntaxError('unreadable answer: not a JSON object');
  return body;
}

export function query(params: Record<string, string>): string {
  return Object.entries(params)
    .map(([key, value]) => `${key}=${encodeURIComponent(value)}`)
    .join('&');
}
