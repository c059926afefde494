// The development backend itself: what a browser page needs of it and what tests rely on.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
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

describe('lab mode', () => {
  // Shaped as the lab's `profiles()` gives them: its server addresses and its kinds of link.
  const links = {
    reality: 'vless://0b6c3d2e-1f4a-4b5c-8d9e-0f1a2b3c4d5e@198.18.1.1:443?type=tcp&security=reality&sni=www.lab.example&pbk=q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c&fp=chrome&sid=0a1b2c3d&flow=xtls-rprx-vision&encryption=none#lab-reality',
    hysteria2: 'hy2://5f4e3d2c1b0a@198.18.1.2:443?sni=hy2.lab.example#lab-hy2',
    deadRelay: 'vless://0b6c3d2e-1f4a-4b5c-8d9e-0f1a2b3c4d5e@198.18.1.9:443?type=tcp&security=none&encryption=none#lab-down',
    amneziawg: '[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.66.0.2/32\n\n[Peer]\nPublicKey = cHVibGlj\nEndpoint = 198.18.1.3:51820\n',
  };
  const expected = [
    { kind: 'vless', location_id: 'nl-ams', raw_config: links.reality },
    { kind: 'amneziawg', location_id: 'de-fra', raw_config: links.amneziawg },
    { kind: 'hysteria2', location_id: 'fi-hel', raw_config: links.hysteria2 },
  ];

  let lab: DevBackend;
  beforeAll(async () => {
    const { startDevBackend } = await import('../../../../tools/dev-backend/server.mjs');
    lab = await startDevBackend({ port: 0, quiet: true, labProfiles: links });
  });
  afterAll(async () => {
    await lab?.close();
  });

  const signIn = async (at: string, code: string, name = 'Ноутбук') => {
    const answer = await fetch(`${at}/api/v1/bootstrap`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ invite_code: code, device_name: name }),
    });
    expect(answer.status).toBe(200);
    return ((await answer.json()) as { profiles: Record<string, string>[] }).profiles;
  };
  const shape = (profiles: Record<string, string>[]) =>
    profiles.map(({ kind, location_id, raw_config }) => ({ kind, location_id, raw_config }));

  it.each([
    ['the demo code', 'VEYRA-DEMO-2026', false],
    ['another seeded code', 'VEYRA-EXPIRING', false],
    ['a code added over the admin switch without profiles', 'LAB-ADDED', true],
  ])('sign-in with %s answers the lab’s three servers, each at a location of its own', async (_what, code, add) => {
    if (add) await admin(lab, 'accounts', { code });
    expect(shape(await signIn(lab.url, code))).toEqual(expected);
  });

  it('keeps lab mode over a reset, and the location list names exactly the lab’s locations, all up', async () => {
    await admin(lab, 'reset');
    expect(shape(await signIn(lab.url, lab.demoCode, ''))).toEqual(expected);
    const { locations } = (await (await fetch(`${lab.url}/api/v1/locations`)).json()) as { locations: { id: string; status: string }[] };
    expect(locations.map(({ id, status }) => [id, status])).toEqual([
      ['nl-ams', 'up'],
      ['de-fra', 'up'],
      ['fi-hel', 'up'],
    ]);
  });

  it('hands the front end profiles it can read: a VLESS+Reality and an AmneziaWG server on the lab’s addresses', async () => {
    const { bootstrapDevice } = await import('./index');
    const answer = await bootstrapDevice(lab.demoCode, 'Ноутбук', { baseUrls: [lab.url] });
    const byLocation = Object.fromEntries(answer.profiles.map((p) => [p.locationId, p]));
    expect(byLocation['nl-ams']).toMatchObject({ kind: 'vless', address: '198.18.1.1:443', country: 'NL' });
    expect(byLocation['de-fra']).toMatchObject({ kind: 'amneziawg', address: '198.18.1.3:51820', country: 'DE' });
    expect(answer.locationsOffered).toBe(3);
  });

  it('an account added with profiles of its own keeps them', async () => {
    const own = [{ name: 'x', kind: 'vless', location_id: 'us-nyc', country: 'US', city: 'Нью-Йорк', raw_config: 'vless://u@h:1' }];
    await admin(lab, 'accounts', { code: 'LAB-OWN', profiles: own });
    expect(await signIn(lab.url, 'LAB-OWN')).toEqual(own);
  });

  it.each([
    ['no object', null, /must be an object/],
    ['a list', [links.reality], /must be an object/],
    ['no Hysteria2 link', { ...links, hysteria2: undefined }, /"hysteria2" is missing/],
    ['a VLESS link in the AmneziaWG place', { ...links, amneziawg: links.reality }, /"amneziawg" is missing or not/],
    ['an AmneziaWG text in the Reality place', { ...links, reality: links.amneziawg }, /"reality" is missing or not/],
  ])('refuses to start on links with %s', async (_what, given, message) => {
    const { startDevBackend } = await import('../../../../tools/dev-backend/server.mjs');
    await expect(startDevBackend({ port: 0, quiet: true, labProfiles: given as never })).rejects.toThrow(message);
  });

  describe('from the command line', () => {
    const server = resolve(import.meta.dirname, '../../../../tools/dev-backend/server.mjs');
    let dir: string;
    beforeAll(() => {
      dir = mkdtempSync(join(tmpdir(), 'veyra-dev-lab-'));
    });
    afterAll(() => rmSync(dir, { recursive: true, force: true }));

    /** Runs the server until it says where it listens (answering its URL), or until it exits. */
    function run(file: string): Promise<{ url?: string; code?: number | null; printed: string; stop(): void }> {
      const child = spawn(process.execPath, [server, '--port', '0', '--quiet', '--lab-profiles', file], { stdio: ['ignore', 'pipe', 'pipe'] });
      let printed = '';
      return new Promise((done) => {
        const stop = () => child.kill('SIGTERM');
        child.stdout.on('data', (d) => {
          printed += d;
          const url = /listening on (\S+)/.exec(printed)?.[1];
          if (url && printed.includes('demo invite code')) done({ url, printed, stop });
        });
        child.stderr.on('data', (d) => (printed += d));
        child.on('exit', (code) => done({ code, printed, stop }));
      });
    }

    it('--lab-profiles FILE serves the file’s links and says it is in lab mode', async () => {
      const file = join(dir, 'links.json');
      writeFileSync(file, JSON.stringify(links));
      const started = await run(file);
      try {
        expect(started.url, started.printed).toBeDefined();
        expect(started.printed).toContain('lab mode');
        expect(shape(await signIn(started.url!, 'VEYRA-DEMO-2026'))).toEqual(expected);
      } finally {
        started.stop();
      }
    });

    it.each([
      ['a file that is not there', 'absent.json', undefined, /cannot read .*absent\.json: ENOENT/],
      ['a file that is no JSON', 'bad.json', 'reality=vless://x', /is not JSON/],
      ['a file without the AmneziaWG text', 'short.json', JSON.stringify({ ...links, amneziawg: '' }), /"amneziawg" is missing/],
    ])('%s ends it with status 2 and the reason', async (_what, name, content, message) => {
      const file = join(dir, name);
      if (content !== undefined) writeFileSync(file, content);
      const ended = await run(file);
      expect(ended.url).toBeUndefined();
      expect(ended.code).toBe(2);
      expect(ended.printed).toMatch(message);
    });
  });
});
