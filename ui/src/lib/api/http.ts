import { isJsonObject as isObject, type JsonObject } from '$lib/base/json';
import { settings } from '$lib/settings';
import { BootstrapNetworkError, networkFailureKind } from './errors';

export { isObject, type JsonObject };

/** A fetched answer with its body read whole as text. */
export interface RawAnswer {
  status: number;
  ok: boolean;
  text: string;
}

/** Limits of one backend request; tests shorten them. */
export interface RequestLimits {
  timeoutMs?: number;
  maxBodyBytes?: number;
}

const DEFAULT_TIMEOUT_MS = 15_000;

/**
 * Every answer the backend sends is a few kilobytes of JSON; a body beyond this is a fault
 * of the server, and reading it on would only fill the page's memory.
 */
export const MAX_ANSWER_BYTES = 4 << 20;

/** The deployment's time limit for one backend request, or the default for a missing or unusable value. */
export function backendRequestTimeoutMs(configured: unknown = settings.backendRequestTimeoutMs): number {
  return typeof configured === 'number' && Number.isFinite(configured) && configured > 0 ? configured : DEFAULT_TIMEOUT_MS;
}

async function readCapped(response: Response, maxBytes: number): Promise<string> {
  if (response.body === null) return '';
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > maxBytes) {
      await reader.cancel().catch(() => undefined);
      throw new BootstrapNetworkError('body_too_large');
    }
    chunks.push(value);
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(whole);
}

/**
 * Sends one request. The time limit covers the whole exchange, body included, and a body
 * larger than the cap is not read on: either way the answer never arrived whole, which is
 * a network failure (so the next base URL is tried).
 */
export async function send(url: string, init: RequestInit, limits: RequestLimits = {}): Promise<RawAnswer> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limits.timeoutMs ?? backendRequestTimeoutMs());
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    const text = await readCapped(response, limits.maxBodyBytes ?? MAX_ANSWER_BYTES);
    return { status: response.status, ok: response.ok, text };
  } catch (error) {
    if (timedOut) throw new BootstrapNetworkError('timeout');
    if (error instanceof BootstrapNetworkError) throw error;
    throw new BootstrapNetworkError(networkFailureKind(error));
  } finally {
    clearTimeout(timer);
    controller.abort();
  }
}

export function postJson(url: string, body: unknown, limits?: RequestLimits): Promise<RawAnswer> {
  return send(
    url,
    {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    },
    limits,
  );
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
