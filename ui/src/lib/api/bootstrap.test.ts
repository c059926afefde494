import { describe, expect, it } from 'vitest';
import { BootstrapError, TooManyDevicesError, bootstrapDevice, mapBackendProfile } from './index';
import { admin, apiRequests, override, useDevBackend } from './testing/devBackend';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const backend = useDevBackend();
const first = useDevBackend();
const only = () => backend.only;

/** Outcome of a failed sign-in in one comparable line. */
function describeFailure(error: unknown): string {
  if (error instanceof TooManyDevicesError) return `TooManyDevices ${error.devices.length}/${error.limit}`;
  if (error instanceof BootstrapError) return `BootstrapError ${error.code} ${error.httpStatus}`;
  return `other ${(error as Error)?.name}`;
}

describe('bootstrapDevice answers', () => {
  const device = { device_id: 'd-1', name: 'Ноутбук', status: 'active', registered_at: '2025-03-05T10:00:00Z' };
  it.each([
    ['429 rate_limited', 429, { error: 'rate_limited' }, 'BootstrapError rate_limited 429'],
    ['429 empty body', 429, '', 'TooManyDevices 0/0'],
    ['429 with devices', 429, { error: 'too_many_devices', devices: [device], limit: 1 }, 'TooManyDevices 1/1'],
    ['429 with a devices member that is no list', 429, { devices: 'many', limit: '3' }, 'TooManyDevices 0/0'],
    ['429 HTML page', 429, '<html>slow down</html>', 'BootstrapError internal_error 429'],
    ['success without device_id', 200, { user_id: 'u-1', profiles: [] }, 'BootstrapError internal_error 200'],
    ['success without user_id', 200, { device_id: 'd', profiles: [] }, 'BootstrapError internal_error 200'],
    ['success with profiles not a list', 200, { user_id: 'u', device_id: 'd', profiles: {} }, 'BootstrapError internal_error 200'],
    ['success with numeric ids', 200, { user_id: 1, device_id: 2, profiles: [] }, 'BootstrapError internal_error 200'],
    ['success body null', 200, 'null', 'BootstrapError internal_error 200'],
    ['success body a list', 200, '[]', 'BootstrapError internal_error 200'],
    ['success body a number', 200, '7', 'BootstrapError internal_error 200'],
    ['success body empty', 200, '', 'BootstrapError internal_error 200'],
    ['error with a code', 403, { error: 'subscription_expired' }, 'BootstrapError subscription_expired 403'],
    ['error with a numeric code', 400, { error: 5 }, 'BootstrapError internal_error 400'],
    ['error without a body', 500, '', 'BootstrapError internal_error 500'],
    ['error body null', 410, 'null', 'BootstrapError internal_error 410'],
  ])('%s', async (_label, status, body, expected) => {
    await override(backend, '/api/v1/bootstrap', status, body, { contentType: 'application/json' });
    const error = await bootstrapDevice('ANY-CODE', '', only()).then(
      () => 'resolved',
      (e) => e,
    );
    expect(describeFailure(error)).toBe(expected);
  });

  it('error messages and names', async () => {
    await override(backend, '/api/v1/bootstrap', 429, { devices: [{ device_id: 'a' }, { device_id: 'b' }], limit: 2 }, { times: 1 });
    const error = await bootstrapDevice('ANY-CODE', '', only()).catch((e) => e);
    expect(error.name).toBe('TooManyDevicesError');
    expect(error.message).toBe('Too many devices (2/2)');
    expect(error.devices).toEqual([{ device_id: 'a' }, { device_id: 'b' }]);
    await override(backend, '/api/v1/bootstrap', 403, { error: 'subscription_expired' });
    const other = await bootstrapDevice('ANY-CODE', '', only()).catch((e) => e);
    expect(other.name).toBe('BootstrapError');
    expect(other.message).toBe('Bootstrap error: subscription_expired (HTTP 403)');
  });

  it('an HTML 502 at the first base URL moves on to the second', async () => {
    await admin(first, 'server-error', { status: 502 });
    const result = await bootstrapDevice(backend.demoCode, '', { baseUrls: [first.url, backend.url] });
    expect(result.userId).toMatch(/^user-/);
  });
});

describe('bootstrapDevice against the accounts of the development backend', () => {
  it('sends the code and the device name trimmed, in order', async () => {
    await bootstrapDevice(`  ${backend.demoCode}\n`, ' Ноутбук 5 марта ', only());
    const [request] = apiRequests(backend, '/api/v1/bootstrap');
    expect(JSON.stringify(request.body)).toBe(JSON.stringify({ invite_code: backend.demoCode, device_name: 'Ноутбук 5 марта' }));
  });

  it('maps the answer into a result with profiles, e-mail and location counts', async () => {
    const result = await bootstrapDevice(backend.demoCode, 'Ноутбук', only());
    expect(result.email).toBe('demo@veyra.example.com');
    expect(result.locationsOffered).toBe(5);
    expect(result.locationsReceived).toBe(5);
    expect(result.profiles.map((p) => p.kind)).toContain('amneziawg');
    for (const profile of result.profiles) {
      expect(profile.address).toMatch(/\.vpn\.example\.net:\d+$/);
      expect(profile.id).toMatch(UUID_V4);
    }
  });

  it('gives new profile ids on every sign-in', async () => {
    const once = await bootstrapDevice(backend.demoCode, 'A', only());
    const twice = await bootstrapDevice(backend.demoCode, 'B', only());
    expect(twice.profiles.map((p) => p.rawConfig)).toEqual(once.profiles.map((p) => p.rawConfig));
    const ids = new Set([...once.profiles, ...twice.profiles].map((p) => p.id));
    expect(ids.size).toBe(once.profiles.length * 2);
  });

  it.each([
    ['VEYRA-FULL', 'TooManyDevices 2/2'],
    ['VEYRA-LAPSED', 'BootstrapError subscription_expired 403'],
    ['VEYRA-REVOKED', 'BootstrapError invite_revoked 410'],
    ['VEYRA-OLD', 'BootstrapError expired 410'],
    ['NO-SUCH-CODE', 'BootstrapError invalid_invite 404'],
    ['   ', 'BootstrapError missing_invite_code 400'],
  ])('code %s fails as %s', async (code, expected) => {
    const error = await bootstrapDevice(code, 'Ноутбук', only()).catch((e) => e);
    expect(describeFailure(error)).toBe(expected);
  });

  it.each([
    [true, 'BootstrapError rate_limited 429'],
    [false, 'TooManyDevices 0/0'],
  ])('the rate-limit switch (with code: %s) gives %s', async (withCode, expected) => {
    await admin(backend, 'rate-limit', { withCode });
    const error = await bootstrapDevice(backend.demoCode, '', only()).catch((e) => e);
    expect(describeFailure(error)).toBe(expected);
  });

  it('a lapsed subscription stops the sign-in', async () => {
    await admin(backend, `accounts/${backend.demoCode}/lapse`);
    const error = await bootstrapDevice(backend.demoCode, '', only()).catch((e) => e);
    expect(describeFailure(error)).toBe('BootstrapError subscription_expired 403');
  });
});

describe('location counts', () => {
  const vless = (host: string) => `vless://id@${host}:443?security=reality#x`;
  it.each([
    [
      'same location id twice and one by country and city',
      [
        { kind: 'vless', location_id: 'nl-ams', raw_config: vless('a.example.net') },
        { kind: 'amneziawg', location_id: 'nl-ams', raw_config: 'Endpoint = b.example.net:51820' },
        { kind: 'vless', country: 'NL', city: 'Амстердам', raw_config: vless('c.example.net') },
      ],
      undefined,
      [2, 2],
    ],
    [
      'the offered count when sent',
      [{ kind: 'vless', location_id: 'nl-ams', raw_config: vless('a.example.net') }],
      7,
      [7, 1],
    ],
    [
      'profiles without location or city count by server address',
      [
        { kind: 'vless', raw_config: vless('a.example.net') },
        { kind: 'vless', raw_config: vless('b.example.net') },
        { kind: 'vless', raw_config: vless('a.example.net') },
      ],
      '12',
      [2, 2],
    ],
  ])('%s', async (_label, profiles, offered, [expectedOffered, expectedReceived]) => {
    await override(backend, '/api/v1/bootstrap', 200, { user_id: 'u', device_id: 'd', profiles, locations_offered: offered });
    const result = await bootstrapDevice('ANY-CODE', '', only());
    expect([result.locationsOffered, result.locationsReceived]).toEqual([expectedOffered, expectedReceived]);
    expect(result.email).toBeUndefined();
  });
});

describe('mapBackendProfile', () => {
  const awg = '[Interface]\nPrivateKey = k\n\n[Peer]\nEndpoint = de-fra.vpn.example.net:51820\n';
  it.each([
    ['VLESS without city takes host:port', { kind: 'vless', raw_config: 'vless://u@h.example.net:8443?a=b' }, 'h.example.net:8443', 'h.example.net:8443', '—'],
    ['VLESS stops at the path', { kind: 'vless', raw_config: 'vless://u@h.example.net:443/p@x' }, 'h.example.net:443', 'h.example.net:443', '—'],
    ['VLESS stops at the fragment', { kind: 'vless', raw_config: 'vless://u@[2001:db8::1]:443#nl' }, '[2001:db8::1]:443', '[2001:db8::1]:443', '—'],
    ['VLESS without "@"', { kind: 'vless', raw_config: 'vless://h.example.net:443' }, '', '—', '—'],
    ['VLESS with nothing before "@"', { kind: 'vless', raw_config: 'vless://@h.example.net:443' }, '', '—', '—'],
    ['VLESS of another scheme', { kind: 'vless', raw_config: 'VLESS://u@h.example.net:443' }, '', '—', '—'],
    ['AmneziaWG endpoint line', { kind: 'amneziawg', raw_config: awg, city: 'Франкфурт', country: 'DE' }, 'de-fra.vpn.example.net:51820', 'Франкфурт', 'DE'],
    ['AmneziaWG endpoint without spaces', { kind: 'amneziawg', raw_config: 'Endpoint=1.2.3.4:51820 # x' }, '1.2.3.4:51820', '1.2.3.4:51820', '—'],
    ['AmneziaWG endpoint indented is no match', { kind: 'amneziawg', raw_config: '  Endpoint = a:1' }, '', '—', '—'],
    ['AmneziaWG first endpoint wins', { kind: 'amneziawg', raw_config: 'Endpoint = a:1\r\nEndpoint = b:2' }, 'a:1', 'a:1', '—'],
    ['AmneziaWG text under the vless kind', { kind: 'vless', raw_config: awg }, '', '—', '—'],
    ['config that is no text', { kind: 'vless', raw_config: 42 }, '', '—', '—'],
    ['Hysteria2 link', { kind: 'hysteria2', raw_config: 'hy2://p%40ss@hy.example.net:443?sni=h#fi' }, 'hy.example.net:443', 'hy.example.net:443', '—'],
    ['Hysteria2 under its long scheme', { kind: 'hysteria2', raw_config: 'hysteria2://pw@1.2.3.4:8443/' }, '1.2.3.4:8443', '1.2.3.4:8443', '—'],
    ['empty city and country', { kind: 'vless', raw_config: 'vless://u@h:1', city: '', country: '' }, 'h:1', 'h:1', '—'],
  ])('%s', (_label, input, address, city, country) => {
    const profile = mapBackendProfile(input);
    expect({ address: profile.address, city: profile.city, country: profile.country }).toEqual({ address, city, country });
  });

  it.each([
    [{ kind: 'vless' }, 'VLESS', 'VLESS+Reality', 'vless'],
    [{ kind: 'amneziawg' }, 'AmneziaWG', 'AmneziaWG 2.0', 'amneziawg'],
    [{ kind: 'hysteria2' }, 'Hysteria2', 'Hysteria2 + QUIC', 'hysteria2'],
    // An unknown kind reads as before: AmneziaWG, under the VLESS name and label.
    [{ kind: 'wireguard' }, 'VLESS', 'VLESS+Reality', 'amneziawg'],
    [{ kind: 'toString' }, 'VLESS', 'VLESS+Reality', 'amneziawg'],
    [{ kind: 'vless', name: 'Мой сервер' }, 'Мой сервер', 'VLESS+Reality', 'vless'],
    [{ kind: 'amneziawg', name: '' }, 'AmneziaWG', 'AmneziaWG 2.0', 'amneziawg'],
  ])('names and kinds of %j', (input, name, transport, kind) => {
    expect(mapBackendProfile(input)).toMatchObject({ name, transport, kind });
  });

  it('keeps the location id only when non-empty and passes the config on unchanged', () => {
    const withId = mapBackendProfile({ kind: 'vless', location_id: 'nl-ams', raw_config: ' vless://x ' });
    expect(withId.locationId).toBe('nl-ams');
    expect(withId.rawConfig).toBe(' vless://x ');
    expect('locationId' in mapBackendProfile({ kind: 'vless', location_id: '' })).toBe(false);
  });

  it('gives the members in the stored layout order, locationId third', () => {
    const withId = mapBackendProfile({ kind: 'vless', name: 'N', location_id: 'nl-ams', country: 'NL', city: 'A', raw_config: 'vless://u@h:1' });
    expect(Object.keys(withId)).toEqual(['id', 'name', 'locationId', 'country', 'city', 'address', 'transport', 'rawConfig', 'kind']);
    expect(Object.keys(mapBackendProfile({ kind: 'vless' }))).toEqual(['id', 'name', 'country', 'city', 'address', 'transport', 'rawConfig', 'kind']);
  });

  it('leaves out list entries that are no objects, in profiles and in the device-limit list', async () => {
    const profile = { kind: 'vless', name: 'Kept', location_id: 'nl', raw_config: 'vless://u@h:1' };
    await override(backend, '/api/v1/bootstrap', 200, { user_id: 'u', device_id: 'd', profiles: [null, 1, 'x', [], profile] }, { times: 1 });
    const result = await bootstrapDevice('ANY-CODE', '', only());
    expect(result.profiles.map((p) => p.name)).toEqual(['Kept']);
    expect(result.locationsReceived).toBe(1);
    const good = { device_id: 'd-1', name: '', status: 'active', registered_at: '' };
    await override(backend, '/api/v1/bootstrap', 429, { devices: [null, 7, 'x', [], { name: 'no id' }, { device_id: 5 }, good], limit: 1 });
    const error = await bootstrapDevice('ANY-CODE', '', only()).catch((e) => e);
    expect(error).toBeInstanceOf(TooManyDevicesError);
    expect(error.devices).toEqual([good]);
  });

  it('reads an entry that is no object as an empty profile', () => {
    expect(mapBackendProfile(null)).toMatchObject({ name: 'VLESS', kind: 'amneziawg', address: '', city: '—', country: '—' });
  });
});
