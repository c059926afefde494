// Test helpers around the development backend: real servers on loopback ports.
import { createServer } from 'node:net';
import { startDevBackend, type DevBackend } from '../../../../../tools/dev-backend/server.mjs';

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
export async function admin(backend: DevBackend, path: string, body: unknown = {}): Promise<unknown> {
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
  backend: DevBackend,
  path: string,
  status: number,
  body?: unknown,
  extra: { times?: number; method?: string; contentType?: string; delayMs?: number } = {},
): Promise<unknown> {
  return admin(backend, 'override', { path, status, body, ...extra });
}

/** Requests that reached the API paths (the admin endpoints are not counted). */
export function apiRequests(backend: DevBackend, path?: string) {
  return backend.state.requests.filter((r) => path === undefined || r.path === path);
}

/** Fails the running test when a backend saw a request it does not know. */
export function expectOnlyKnownRequests(...backends: DevBackend[]): void {
  for (const backend of backends) {
    if (backend.state.unknown.length > 0) {
      throw new Error(`the development backend refused: ${JSON.stringify(backend.state.unknown)}`);
    }
  }
}
