// Test helpers around the development backend: real servers on loopback ports.
import { createServer } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { startDevBackend, type DevBackend } from '../../../../../tools/dev-backend/server.mjs';
import { bootstrapDevice, fetchLocationStatus, fetchSubscription, listDevices, revokeDevice } from '../backend';
import type { BackendRequestOptions } from '../baseUrls';

export type { DevBackend };

export function startBackend(): Promise<DevBackend> {
  return startDevBackend({ port: 0, quiet: true });
}

/** A loopback URL where nothing listens: the port was bound and released again. */
export async function unreachableUrl(): Promise<string> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}

/** Flips a switch over the backend's admin endpoint, as an outside test driver would. */
export async function admin(backend: Pick<DevBackend, 'url'>, path: string, body: unknown = {}): Promise<unknown> {
  const response = await fetch(`${backend.url}/__admin/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`admin ${path} answered ${response.status}: ${await response.text()}`);
  return response.json();
}

/** A canned answer for one path (exact, or a prefix ending in "*"). */
export function override(
  backend: Pick<DevBackend, 'url'>,
  path: string,
  status: number,
  body?: unknown,
  extra: { times?: number; method?: string; contentType?: string; delayMs?: number } = {},
): Promise<unknown> {
  return admin(backend, 'override', { path, status, body, ...extra });
}

/** Requests that reached the API paths (the admin endpoints are not counted). */
export function apiRequests(backend: Pick<DevBackend, 'state'>, path?: string) {
  return backend.state.requests.filter((r) => path === undefined || r.path === path);
}

/** Fails the running test when a backend saw a request it does not know. */
export function expectOnlyKnownRequests(...backends: Pick<DevBackend, 'state'>[]): void {
  for (const backend of backends) {
    if (backend.state.unknown.length > 0) {
      throw new Error(`the development backend refused: ${JSON.stringify(backend.state.unknown)}`);
    }
  }
}

/** The account backend's requests with the given options bound, in the shape the account flows take. */
export function accountApiAt(options: BackendRequestOptions) {
  return {
    bootstrapDevice: (code: string, deviceName: string) => bootstrapDevice(code, deviceName, options),
    listDevices: (code: string) => listDevices(code, options),
    revokeDevice: (code: string, deviceId: string) => revokeDevice(code, deviceId, options),
    fetchSubscription: (code: string) => fetchSubscription(code, options),
    fetchLocationStatus: () => fetchLocationStatus(options),
  };
}

/** A development backend that belongs to the enclosing suite. */
export interface SuiteBackend extends Omit<DevBackend, 'close'> {
  /** Request options that send the client's requests to this backend alone. */
  readonly only: { baseUrls: string[] };
  /** The account API pointed at this backend alone. */
  readonly api: ReturnType<typeof accountApiAt>;
}

/**
 * Starts a development backend for the enclosing suite (file or describe block), resets it
 * before each test and closes it after the last one; a test that sent a request the backend
 * does not know fails. Call once per backend the suite needs. The answer reaches the live
 * backend, so its members are read inside tests and hooks only.
 */
export function useDevBackend(): SuiteBackend {
  let live: DevBackend | null = null;
  const current = (): DevBackend => {
    if (live === null) throw new Error('the development backend runs only while its suite does');
    return live;
  };
  beforeAll(async () => {
    live = await startBackend();
  });
  afterAll(async () => {
    await live?.close();
    live = null;
  });
  beforeEach(async () => {
    await admin(current(), 'reset');
  });
  afterEach(() => expectOnlyKnownRequests(current()));
  return {
    get url() {
      return current().url;
    },
    get port() {
      return current().port;
    },
    get host() {
      return current().host;
    },
    get demoCode() {
      return current().demoCode;
    },
    get lab() {
      return current().lab;
    },
    get state() {
      return current().state;
    },
    get only() {
      return { baseUrls: [current().url] };
    },
    get api() {
      return accountApiAt({ baseUrls: [current().url] });
    },
  };
}
