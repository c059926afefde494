import { beforeAll, describe, expect, it } from 'vitest';
import {
  BootstrapError,
  UNKNOWN_SUBSCRIPTION,
  bootstrapDevice,
  fetchLocationStatus,
  fetchSubscription,
  listDevices,
  revokeDevice,
} from './index';
import { admin, apiRequests, override, unreachableUrl, useDevBackend } from './testing/devBackend';

const a = useDevBackend();
const b = useDevBackend();
let nowhere: string;

beforeAll(async () => {
  nowhere = await unreachableUrl();
});

const onlyA = () => ({ baseUrls: [a.url] });
const failure = (e: unknown) =>
  e instanceof BootstrapError ? `${e.code} ${e.httpStatus}` : `${(e as Error).name} (plain)`;

describe('devices', () => {
  it('lists the device a sign-in registered, and revoking marks it revoked', async () => {
    const { deviceId } = await bootstrapDevice(a.demoCode, 'Ноутбук', onlyA());
    expect(await listDevices(a.demoCode, onlyA())).toMatchObject([{ device_id: deviceId, name: 'Ноутбук', status: 'active' }]);
    await revokeDevice(a.demoCode, deviceId, onlyA());
    expect(await listDevices(a.demoCode, onlyA())).toMatchObject([{ device_id: deviceId, status: 'revoked' }]);
    const again = await revokeDevice(a.demoCode, deviceId, onlyA()).catch(failure);
    expect(again).toBe('device_not_found 404');
  });

  it("refuses to revoke another code's device", async () => {
    const other = await bootstrapDevice('VEYRA-EXPIRING', 'Чужой', onlyA());
    await bootstrapDevice(a.demoCode, 'Свой', onlyA());
    expect(await revokeDevice(a.demoCode, other.deviceId, onlyA()).catch(failure)).toBe('not_your_device 403');
  });

  it('keeps a device id with reserved characters inside one path segment', async () => {
    const outcome = await revokeDevice(a.demoCode, '../bootstrap?x=1#', onlyA()).catch(failure);
    expect(outcome).toBe('device_not_found 404');
    expect(a.state.unknown).toEqual([]);
  });

  it('percent-encodes the invite code in the query', async () => {
    const code = 'A&B C=D+E';
    await admin(a, 'accounts', { code });
    await bootstrapDevice(code, '', onlyA());
    expect(await listDevices(code, onlyA())).toHaveLength(1);
    expect(apiRequests(a, '/api/v1/devices')[0].query).toBe('?invite_code=A%26B%20C%3DD%2BE');
  });

  it.each([
    ['a code gone with 404', { status: 404 }, 'invalid_invite 404'],
    ['a code gone with 410', { status: 410 }, 'invite_revoked 410'],
  ])('%s', async (_label, body, expected) => {
    await admin(a, `accounts/${a.demoCode}/gone`, body);
    expect(await listDevices(a.demoCode, onlyA()).catch(failure)).toBe(expected);
  });

  it('the revoked-device switch shows in the list', async () => {
    const { deviceId } = await bootstrapDevice(a.demoCode, 'Ноутбук', onlyA());
    await admin(a, `accounts/${a.demoCode}/revoke-devices`, { device_id: deviceId });
    expect(await listDevices(a.demoCode, onlyA())).toMatchObject([{ device_id: deviceId, status: 'revoked' }]);
  });

  it.each([
    ['error page in HTML', 500, '<html>oops</html>', 'internal_error 500'],
    ['error without a code', 403, { message: 'no' }, 'internal_error 403'],
    ['error body null', 404, 'null', 'internal_error 404'],
    ['success that is no JSON', 200, 'OK', 'SyntaxError (plain)'],
    ['success that is JSON null', 200, 'null', 'SyntaxError (plain)'],
    ['success without devices', 200, {}, 'listed 0'],
    ['success with devices not a list', 200, { devices: 'x' }, 'listed 0'],
  ])('listDevices: %s', async (_label, status, body, expected) => {
    await override(a, '/api/v1/devices', status, body, { contentType: 'application/json' });
    const outcome = await listDevices('ANY', onlyA()).then((d) => `listed ${d.length}`, failure);
    expect(outcome).toBe(expected);
  });

  it('listDevices leaves out entries that are no devices', async () => {
    const good = { device_id: 'd-1', name: 'Ноутбук', status: 'active', registered_at: '2025-03-05T10:00:00Z' };
    await override(a, '/api/v1/devices', 200, { devices: [null, 1, 'x', [], { device_id: null }, good] }, { contentType: 'application/json' });
    expect(await listDevices('ANY', onlyA())).toEqual([good]);
  });

  it('revokeDevice ignores the success body', async () => {
    await override(a, '/api/v1/devices/x', 200, 'not json');
    await expect(revokeDevice('ANY', 'x', onlyA())).resolves.toBeUndefined();
  });
});

describe('fetchSubscription', () => {
  const active = { status: 'active', plan: 'year', expires_at: '2026-03-05T00:00:00Z', days_left: 80, renew_url: 'https://veyra.example.com/r' };
  const answerOfB = { status: 'active', plan: 'year', expiresAt: '2026-03-05T00:00:00Z', daysLeft: 80, renewUrl: 'https://veyra.example.com/r' };
  // Each case: what the first base URL does; the second answers `active` above.
  it.each([
    ['404 moves on', 404, { error: 'invalid_invite' }, answerOfB, 1],
    ['502 moves on', 502, '<html>bad gateway</html>', answerOfB, 1],
    ['503 moves on', 503, '<html>busy</html>', answerOfB, 1],
    ['504 moves on', 504, '', answerOfB, 1],
    ['success that is no JSON moves on', 200, 'OK', answerOfB, 1],
    ['success that is JSON null moves on', 200, 'null', answerOfB, 1],
    ['500 ends the walk', 500, { error: 'internal_error' }, UNKNOWN_SUBSCRIPTION, 0],
    ['400 ends the walk', 400, {}, UNKNOWN_SUBSCRIPTION, 0],
    ['unknown status maps to unknown', 200, { status: 'paused', days_left: 3 }, { status: 'unknown', daysLeft: 3 }, 0],
    ['days_left as text maps to 0', 200, { status: 'expiring', days_left: '3' }, { status: 'expiring', daysLeft: 0 }, 0],
    ['status missing', 200, {}, { status: 'unknown', daysLeft: 0 }, 0],
    ['members of another type dropped', 200, { status: 'none', plan: 1, expires_at: null, renew_url: {} }, { status: 'none', daysLeft: 0 }, 0],
  ])('%s', async (_label, status, body, expected, askedB) => {
    await override(a, '/api/v1/subscription', status, body, { contentType: 'application/json' });
    await override(b, '/api/v1/subscription', 200, active);
    expect(await fetchSubscription('ANY', { baseUrls: [a.url, b.url] })).toEqual(expected);
    expect(apiRequests(b)).toHaveLength(askedB);
  });

  it('an unreachable first base URL moves on', async () => {
    expect(await fetchSubscription(b.demoCode, { baseUrls: [nowhere, b.url] })).toMatchObject({ status: 'active', plan: 'year' });
  });

  it('never fails, even when every base URL is gone', async () => {
    await admin(a, 'switches', { down: true });
    expect(await fetchSubscription('ANY', { baseUrls: [a.url, nowhere] })).toEqual(UNKNOWN_SUBSCRIPTION);
    expect(await fetchSubscription('ANY', { baseUrls: [] })).toEqual(UNKNOWN_SUBSCRIPTION);
  });

  it('sends the code unchanged', async () => {
    await fetchSubscription(' VEYRA-DEMO-2026 ', onlyA());
    expect(apiRequests(a, '/api/v1/subscription')[0].body).toEqual({ code: ' VEYRA-DEMO-2026 ' });
  });

  it.each([
    ['VEYRA-DEMO-2026', 'active', 'year'],
    ['VEYRA-EXPIRING', 'expiring', 'month'],
    ['VEYRA-LAPSED', 'expired', 'month'],
    ['VEYRA-NOSUB', 'none', undefined],
    ['NO-SUCH-CODE', 'unknown', undefined],
  ])('the backend account %s reports %s', async (code, status, plan) => {
    const subscription = await fetchSubscription(code, onlyA());
    expect(subscription.status).toBe(status);
    expect(subscription.plan).toBe(plan);
  });

  it('the lapse switch turns an active subscription expired', async () => {
    await admin(a, `accounts/${a.demoCode}/lapse`);
    expect(await fetchSubscription(a.demoCode, onlyA())).toMatchObject({ status: 'expired', daysLeft: 0 });
  });

  it('a gone code with a lapsed subscription still reports the lapse', async () => {
    await admin(a, `accounts/${a.demoCode}/gone`, { status: 410 });
    await admin(a, `accounts/${a.demoCode}/lapse`);
    expect((await fetchSubscription(a.demoCode, onlyA())).status).toBe('expired');
  });
});

describe('fetchLocationStatus', () => {
  it('maps the backend view of each location', async () => {
    await admin(a, 'locations/de-fra', { status: 'down', vantage: 'ru-edge' });
    const statuses = await fetchLocationStatus(onlyA());
    expect([...statuses.keys()]).toEqual(['nl-ams', 'de-fra', 'fi-hel', 'tr-ist', 'us-nyc']);
    expect(statuses.get('de-fra')).toMatchObject({ status: 'down', vantage: 'ru-edge' });
    expect(statuses.get('nl-ams')?.checkedAt).toMatch(/^\d{4}-\d\d-\d\dT/);
  });

  it('reads entries leniently', async () => {
    await override(a, '/api/v1/locations', 200, {
      locations: [
        { id: 'nl-ams', status: 'up', vantage: ' ru-edge ', checked_at: ' 2025-03-05T10:00:00Z ' },
        { id: '', status: 'up' },
        { status: 'down' },
        null,
        { id: 'de-fra', status: 'flaky', vantage: 5 },
        { id: 'nl-ams', status: 'down' },
        { id: '__proto__', status: 'up' },
      ],
    });
    const statuses = await fetchLocationStatus(onlyA());
    expect(Object.fromEntries(statuses)).toEqual({
      'nl-ams': { status: 'down', vantage: '', checkedAt: '' },
      'de-fra': { status: 'unknown', vantage: '', checkedAt: '' },
      ['__proto__']: { status: 'up', vantage: '', checkedAt: '' },
    });
  });

  it.each([
    ['the first base URL unreachable', async () => [nowhere, b.url]],
    ['the first base URL answering 503', async () => (await override(a, '/api/v1/locations', 503, '<html/>'), [a.url, b.url])],
    ['the first base URL answering 200 with no JSON', async () => (await override(a, '/api/v1/locations', 200, 'up'), [a.url, b.url])],
    ['a locations member that is no list', async () => (await override(a, '/api/v1/locations', 200, { locations: {} }), [a.url])],
  ])('is empty with %s and never asks the second', async (_label, arrange) => {
    const baseUrls = await arrange();
    expect((await fetchLocationStatus({ baseUrls })).size).toBe(0);
    expect(apiRequests(b)).toHaveLength(0);
  });
});
