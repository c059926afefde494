// The development backend itself: what a browser page needs of it and what tests rely on.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { isAllowedOrigin } from '../../../../tools/dev-backend/server.mjs';
import { admin, startBackend, type DevBackend } from './testing/devBackend';

let backend: DevBackend;

beforeAll(async () => {
  backend = await startBackend();
});
afterAll(async () => {
  await backend.close();
});
beforeEach(async () => {
  await admin(backend, 'reset');
});

const post = (path: string, body: string, contentType = 'application/json') =>
  fetch(`${backend.url}${path}`, { method: 'POST', headers: { 'Content-Type': contentType }, body });

describe('CORS', () => {
  it.each([
    ['app://localhost', true],
    ['app://veyra', true],
    ['http://127.0.0.1:5173', true],
    ['http://localhost:4173', true],
    ['http://127.0.0.1', true],
    ['https://127.0.0.1:5173', false],
    ['http://localhost.example.com:5173', false],
    ['http://127.0.0.1:5173/path', false],
    ['https://evil.example', false],
    ['null', false],
    ['', false],
  ])('origin %s allowed: %s', (origin, allowed) => {
    expect(isAllowedOrigin(origin)).toBe(allowed);
  });

  it('answers a preflight from the app scheme and reflects the origin on the request', async () => {
    const preflight = await fetch(`${backend.url}/api/v1/bootstrap`, {
      method: 'OPTIONS',
      headers: { Origin: 'app://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe('app://localhost');
    expect(preflight.headers.get('access-control-allow-methods')).toContain('DELETE');
    expect(preflight.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('content-type');
    const health = await fetch(`${backend.url}/api/health`, { headers: { Origin: 'http://127.0.0.1:4173' } });
    expect(health.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:4173');
  });

  it('gives a foreign origin no CORS grant', async () => {
    const answer = await fetch(`${backend.url}/api/health`, { headers: { Origin: 'https://evil.example' } });
    expect(answer.headers.get('access-control-allow-origin')).toBeNull();
  });
});

describe('requests it does not know', () => {
  it.each([
    ['an unknown path', () => fetch(`${backend.url}/api/v2/bootstrap`), 404],
    ['a known path with another method', () => fetch(`${backend.url}/api/v1/bootstrap`), 404],
    ['a body that is no JSON', () => post('/api/v1/bootstrap', 'invite_code=X'), 400],
    ['a body without the JSON content type', () => post('/api/v1/subscription', '{"code":"X"}', 'text/plain'), 415],
    ['members out of order', () => post('/api/v1/bootstrap', '{"device_name":"","invite_code":"X"}'), 400],
    ['an unexpected member', () => post('/api/v1/subscription', '{"code":"X","token":"t"}'), 400],
    ['another platform', () => post('/api/support/ask', '{"question":"q","platform":"linux","code":"","client_id":"abcdefgh"}'), 400],
    ['a history without client id', () => fetch(`${backend.url}/api/support/history?code=`), 400],
  ])('%s is refused and recorded', async (_label, call, status) => {
    expect((await call()).status).toBe(status);
    const unknown = (await (await fetch(`${backend.url}/__admin/unknown`)).json()) as unknown[];
    expect(unknown).toHaveLength(1);
  });

  it('records nothing for the requests of the client', async () => {
    await post('/api/v1/bootstrap', JSON.stringify({ invite_code: backend.demoCode, device_name: 'x' }));
    await fetch(`${backend.url}/api/v1/devices?invite_code=${backend.demoCode}`);
    await fetch(`${backend.url}/api/v1/health`);
    expect(backend.state.unknown).toEqual([]);
  });

  it('keeps invite codes out of its log', async () => {
    const lines: string[] = [];
    const { startDevBackend } = await import('../../../../tools/dev-backend/server.mjs');
    const logged = await startDevBackend({ port: 0, log: (line) => lines.push(line) });
    try {
      await fetch(`${logged.url}/api/v1/devices?invite_code=${logged.demoCode}`);
      await fetch(`${logged.url}/api/nothing?code=SECRET-CODE`);
    } finally {
      await logged.close();
    }
    expect(lines).toHaveLength(2);
    expect(lines.join('\n')).not.toMatch(/VEYRA-DEMO|SECRET-CODE/);
  });
});

describe('health and update', () => {
  it.each(['/api/v1/health', '/api/health'])('%s answers 200', async (path) => {
    expect((await fetch(`${backend.url}${path}`)).status).toBe(200);
  });

  it('answers "no update" with 204 until a release is set', async () => {
    const path = '/api/v1/update/linux/x86_64/1.8.0';
    expect((await fetch(`${backend.url}${path}`)).status).toBe(204);
    await admin(backend, 'release', {
      version: '1.9.0',
      notes: 'Исправления',
      pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: 'http://127.0.0.1/veyra-1.9.0.tar.gz', signature: 'c2ln' } },
    });
    const offered = await fetch(`${backend.url}${path}`);
    expect(offered.status).toBe(200);
    expect(await offered.json()).toEqual({
      version: '1.9.0',
      notes: 'Исправления',
      pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: 'http://127.0.0.1/veyra-1.9.0.tar.gz', signature: 'c2ln' } },
    });
    expect((await fetch(`${backend.url}/api/v1/update/linux/x86_64/1.10.0`)).status).toBe(204);
    expect((await fetch(`${backend.url}/api/v1/update/windows/x86_64/1.8.0`)).status).toBe(204);
  });

  it('an override can take one health path away', async () => {
    await admin(backend, 'override', { path: '/api/v1/health', status: 404 });
    expect((await fetch(`${backend.url}/api/v1/health`)).status).toBe(404);
    expect((await fetch(`${backend.url}/api/health`)).status).toBe(200);
  });
});

describe('switches', () => {
  it('hang holds requests until released; reset forgets every switch', async () => {
    await admin(backend, 'switches', { hang: true });
    const held = fetch(`${backend.url}/api/health`).then(
      () => 'answered',
      () => 'dropped',
    );
    const raced = await Promise.race([held, new Promise((r) => setTimeout(() => r('held'), 200))]);
    expect(raced).toBe('held');
    await admin(backend, 'reset');
    expect(await held).toBe('dropped');
    expect((await fetch(`${backend.url}/api/health`)).status).toBe(200);
  });

  it('override with a count applies that many times', async () => {
    await admin(backend, 'override', { path: '/api/*', status: 503, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await fetch(`${backend.url}/api/health`)).status);
    expect(statuses).toEqual([503, 503, 200]);
  });

  it.each([
    ['override', { status: 42 }],
    ['accounts/NO-SUCH/lapse', {}],
    ['accounts/VEYRA-DEMO-2026/gone', { status: 500 }],
    ['nonsense', {}],
  ])('refuses a bad admin request %s', async (path, body) => {
    await expect(admin(backend, path, body)).rejects.toThrow(/answered 4\d\d/);
  });

  it('a nameless sign-in refreshes the newest device instead of adding one', async () => {
    const signIn = async (name: string) =>
      (await (await post('/api/v1/bootstrap', JSON.stringify({ invite_code: backend.demoCode, device_name: name }))).json()) as {
        device_id: string;
      };
    const named = await signIn('Ноутбук');
    const refreshed = await signIn('');
    expect(refreshed.device_id).toBe(named.device_id);
    expect(backend.state.accounts.get(backend.demoCode)?.devices).toHaveLength(1);
  });
});
