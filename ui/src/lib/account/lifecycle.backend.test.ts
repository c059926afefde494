// @vitest-environment node
// The account lifecycle against the development backend on loopback: its switches revoke
// devices, withdraw the code, change the subscription and take the service down.
import { describe, expect, it } from 'vitest';
import { UNKNOWN_SUBSCRIPTION } from '$lib/api';
import { admin, apiRequests, useDevBackend } from '$lib/api/testing/devBackend';
import { isQuickLocationId, quickLocationProfiles } from '$lib/links';
import {
  CODE_GONE_NOTICE,
  REVOKED_NOTICE,
  SIGNED_OUT_NOTICE,
  SUBSCRIPTION_REFRESH_MS,
  type AccountStores,
  type ProfileLike,
  createAccountFlows,
} from './lifecycle';

const CODE = 'VEYRA-DEMO-2026';
const backend = useDevBackend();

/** A signed-in client: the device is registered at the backend the way activation does it. */
async function signedIn(code = CODE, deviceName = 'Linux x86_64 (2026-12-15)') {
  const answer = await backend.api.bootstrapDevice(code, deviceName);
  let now = 1_000_000;
  const log: string[] = [];
  const stores = {
    onboarding: {
      complete: true,
      bootstrapUserId: answer.userId,
      bootstrapEmail: answer.email ?? null,
      bootstrapDeviceId: answer.deviceId,
      bootstrapInviteCode: code as string | null,
      notice: null as string | null,
    },
    account: {
      devices: null as unknown[] | null,
      checkedAt: null as number | null,
      loading: false,
      stale: false,
      subscription: { ...UNKNOWN_SUBSCRIPTION } as { status: string },
      reset() {
        Object.assign(this, { devices: null, checkedAt: null, loading: false, stale: false, subscription: { ...UNKNOWN_SUBSCRIPTION } });
      },
    },
    profiles: { imported: answer.profiles as ProfileLike[], active: (answer.profiles[0] ?? null) as ProfileLike | null, missingLocations: 0 },
    connection: { state: 'connected' },
    navigation: { currentPage: 'account' },
  };
  const flows = createAccountFlows({
    backend: backend.api,
    stores: stores as unknown as AccountStores,
    async doConnect() {
      log.push('connect');
      stores.connection.state = 'connected';
    },
    async doDisconnect() {
      log.push('disconnect');
      stores.connection.state = 'disconnected';
    },
    async persistStores() {
      log.push('save');
    },
    isQuickLocation: (p) => isQuickLocationId(p.id),
    now: () => now,
  });
  backend.state.requests.length = 0;
  return { flows, stores, log, deviceId: answer.deviceId, tick: (ms: number) => (now += ms) };
}

const calls = (path?: string) => apiRequests(backend, path).map((r) => `${r.method} ${r.path}`);
const device = (code: string, id: string) =>
  (backend.state.accounts.get(code)!.devices as { device_id: string; status: string }[]).find((d) => d.device_id === id);

function expectSignedOut(c: Awaited<ReturnType<typeof signedIn>>, notice: string) {
  expect(c.stores.onboarding).toEqual({
    complete: false,
    bootstrapUserId: null,
    bootstrapEmail: null,
    bootstrapDeviceId: null,
    bootstrapInviteCode: null,
    notice,
  });
  expect(c.stores.profiles).toMatchObject({ imported: [], active: null });
  expect(c.stores.account).toMatchObject({ devices: null, checkedAt: null, stale: false, subscription: UNKNOWN_SUBSCRIPTION });
  expect(c.stores.navigation.currentPage).toBe('home');
  expect(c.stores.connection.state).toBe('disconnected');
}

function expectStillSignedIn(c: Awaited<ReturnType<typeof signedIn>>) {
  expect(c.stores.onboarding).toMatchObject({ complete: true, bootstrapInviteCode: CODE, bootstrapDeviceId: c.deviceId, notice: null });
  expect(c.stores.profiles.imported.length).toBeGreaterThan(0);
}

describe('checkAccount', () => {
  it('a good check stores the devices, the time and the subscription', async () => {
    const c = await signedIn();
    await c.flows.checkAccount();
    expect(c.stores.account.devices).toMatchObject([{ device_id: c.deviceId, status: 'active' }]);
    expect(c.stores.account).toMatchObject({ checkedAt: 1_000_000, stale: false, subscription: { status: 'active', plan: 'year' } });
    expect(c.log).toEqual([]);
    expectStillSignedIn(c);
  });

  it.each([
    ['revoked from outside', 'revoke-devices'],
    ['gone from the list', 'forget-devices'],
  ])('this device %s with an active subscription signs out with the revocation notice', async (_l, action) => {
    const c = await signedIn();
    await admin(backend, `accounts/${CODE}/${action}`, { device_id: c.deviceId });
    await c.flows.checkAccount();
    expectSignedOut(c, REVOKED_NOTICE);
    expect(c.log).toEqual(['disconnect', 'save']);
  });

  it('this device missing while the subscription has lapsed only disconnects and keeps the code', async () => {
    const c = await signedIn();
    await admin(backend, `accounts/${CODE}/forget-devices`, {});
    await admin(backend, `accounts/${CODE}/lapse`);
    await c.flows.checkAccount();
    expectStillSignedIn(c);
    expect(c.stores.account.subscription.status).toBe('expired');
    expect(c.stores.connection.state).toBe('disconnected');
    expect(c.log).toEqual(['disconnect']);
  });

  it.each([
    [404, 'active', 'signed out'],
    [410, 'active', 'signed out'],
    [404, 'expired', 'disconnected'],
    [410, 'expired', 'disconnected'],
  ])('the code answering %i with a subscription %s: %s', async (status, subscription, outcome) => {
    const c = await signedIn();
    await admin(backend, `accounts/${CODE}/gone`, { status });
    if (subscription === 'expired') await admin(backend, `accounts/${CODE}/lapse`);
    await c.flows.checkAccount();
    if (outcome === 'signed out') expectSignedOut(c, CODE_GONE_NOTICE);
    else {
      expectStillSignedIn(c);
      expect(c.log).toEqual(['disconnect']);
    }
    expect(calls('/api/v1/subscription')).toHaveLength(1);
  });

  it.each([
    ['the service down', ['switches', { down: true }]],
    ['a 500 page', ['server-error', { status: 500, path: '/api/v1/devices' }]],
    ['a 429', ['override', { path: '/api/v1/devices', status: 429, body: { error: 'rate_limited' } }]],
    ['a success that is no JSON', ['override', { path: '/api/v1/devices', status: 200, body: 'OK' }]],
  ] as const)('any other failure (%s) marks the data stale and keeps everything', async (_l, [path, body]) => {
    const c = await signedIn();
    await c.flows.checkAccount();
    const before = structuredClone({ devices: c.stores.account.devices, subscription: c.stores.account.subscription });
    await admin(backend, path, body);
    c.tick(SUBSCRIPTION_REFRESH_MS);
    await c.flows.checkAccount();
    expect(c.stores.account.stale).toBe(true);
    expect({ devices: c.stores.account.devices, subscription: c.stores.account.subscription }).toEqual(before);
    expect(c.stores.account.checkedAt).toBe(1_000_000);
    expectStillSignedIn(c);
    expect(c.log).toEqual([]);
    await admin(backend, 'reset');
  });

  it('a good check after a failed one clears the stale mark', async () => {
    const c = await signedIn();
    await admin(backend, 'switches', { down: true });
    await c.flows.checkAccount();
    expect(c.stores.account.stale).toBe(true);
    await admin(backend, 'switches', { down: false });
    await c.flows.checkAccount();
    expect(c.stores.account.stale).toBe(false);
  });

  it('background checks ask for the subscription at most once per 600 s, but always when the device is gone', async () => {
    const c = await signedIn();
    const subscriptionRequests = () => calls('/api/v1/subscription').length;
    await c.flows.checkAccount();
    expect(subscriptionRequests()).toBe(1);
    for (let t = 30_000; t < SUBSCRIPTION_REFRESH_MS; t += 30_000) {
      c.tick(30_000);
      await c.flows.checkAccount();
    }
    expect(calls('/api/v1/devices')).toHaveLength(20);
    expect(subscriptionRequests()).toBe(1);
    c.tick(30_000);
    await c.flows.checkAccount();
    expect(subscriptionRequests()).toBe(2);

    await admin(backend, `accounts/${CODE}/subscription`, { status: 'expiring', days_left: 2 });
    await admin(backend, `accounts/${CODE}/lapse`);
    await admin(backend, `accounts/${CODE}/revoke-devices`, {});
    c.tick(30_000);
    await c.flows.checkAccount();
    expect(subscriptionRequests()).toBe(3);
    expect(c.stores.account.subscription.status).toBe('expired');
    expectStillSignedIn(c);
  });

  it('a second check while one is in flight returns at once', async () => {
    const c = await signedIn();
    await Promise.all([c.flows.checkAccount(), c.flows.checkAccount(), c.flows.refreshAccount()]);
    expect(calls('/api/v1/devices')).toHaveLength(1);
    expect(c.stores.account.loading).toBe(false);
  });

  it('refreshAccount shows loading while its check runs', async () => {
    const c = await signedIn();
    const seen: boolean[] = [];
    const running = c.flows.refreshAccount();
    seen.push(c.stores.account.loading);
    await running;
    seen.push(c.stores.account.loading);
    expect(seen).toEqual([true, false]);
  });

  it('a client without a code or device id, or signed out, is never checked', async () => {
    const c = await signedIn();
    for (const change of [{ bootstrapInviteCode: null }, { bootstrapDeviceId: null }, { complete: false }]) {
      const saved = { ...c.stores.onboarding };
      Object.assign(c.stores.onboarding, change);
      await c.flows.checkAccount();
      Object.assign(c.stores.onboarding, saved);
    }
    expect(calls()).toEqual([]);
  });
});

describe('signOut', () => {
  it('disconnects, frees the device slot and shows the notice', async () => {
    const c = await signedIn();
    await c.flows.signOut();
    expectSignedOut(c, SIGNED_OUT_NOTICE);
    expect(calls()).toEqual([`DELETE /api/v1/devices/${c.deviceId}`]);
    expect(device(CODE, c.deviceId)?.status).toBe('revoked');
    expect(c.log).toEqual(['disconnect', 'save']);
  });

  it('with the backend down still reaches the sign-in screen with its notice', async () => {
    const c = await signedIn();
    await admin(backend, 'switches', { down: true });
    await c.flows.signOut();
    expectSignedOut(c, SIGNED_OUT_NOTICE);
    await admin(backend, 'switches', { down: false });
  });

  it('a failing save and a failing disconnect do not stop it', async () => {
    const c = await signedIn();
    const flows = createAccountFlows({
      backend: backend.api,
      stores: c.stores as unknown as AccountStores,
      doConnect: async () => undefined,
      doDisconnect: () => Promise.reject(new Error('host gone')),
      persistStores: () => Promise.reject(new Error('disk full')),
      isQuickLocation: () => false,
      now: () => 0,
    });
    await flows.signOut();
    expect(c.stores.onboarding).toMatchObject({ complete: false, notice: SIGNED_OUT_NOTICE });
  });
});

describe('refreshProfiles', () => {
  it('keeps a quick location active without reconnecting', async () => {
    const c = await signedIn();
    const quick = quickLocationProfiles()[0];
    c.stores.profiles.active = quick as unknown as ProfileLike;
    const count = await c.flows.refreshProfiles();
    expect(count).toBe(c.stores.profiles.imported.length);
    expect(c.stores.profiles.active).toBe(quick);
    expect(c.log).toEqual(['save']);
  });

  it('follows location and kind to the new profile and rebuilds a connected tunnel', async () => {
    const c = await signedIn();
    const old = c.stores.profiles.imported.find((p) => p.kind === 'amneziawg')!;
    c.stores.profiles.active = old;
    await c.flows.refreshProfiles();
    const active = c.stores.profiles.active!;
    expect(active.id).not.toBe(old.id);
    expect(c.stores.profiles.imported).toContain(active);
    expect([active.locationId, active.kind]).toEqual([old.locationId, old.kind]);
    expect(c.log).toEqual(['save', 'disconnect', 'connect']);
    expect(c.stores.onboarding.bootstrapDeviceId).toBe(c.deviceId);
    expect(calls()).toEqual(['POST /api/v1/bootstrap']);
  });

  it('does not reconnect a tunnel that is down', async () => {
    const c = await signedIn();
    c.stores.connection.state = 'disconnected';
    await c.flows.refreshProfiles();
    expect(c.log).toEqual(['save']);
  });

  it('a new device id revokes the old device once, afterwards', async () => {
    const c = await signedIn();
    await admin(backend, `accounts/${CODE}/refresh-registers`, { enabled: true });
    await c.flows.refreshProfiles();
    const fresh = c.stores.onboarding.bootstrapDeviceId!;
    expect(fresh).not.toBe(c.deviceId);
    expect(calls()).toEqual(['POST /api/v1/bootstrap', `DELETE /api/v1/devices/${c.deviceId}`]);
    expect(device(CODE, c.deviceId)?.status).toBe('revoked');
    expect(device(CODE, fresh)?.status).toBe('active');
  });

  it('at the device limit revokes the old device first and not again', async () => {
    await admin(backend, 'accounts', { code: 'VEYRA-ONE-SLOT', deviceLimit: 1 });
    const c = await signedIn('VEYRA-ONE-SLOT');
    c.stores.onboarding.bootstrapInviteCode = 'VEYRA-ONE-SLOT';
    await admin(backend, 'accounts/VEYRA-ONE-SLOT/refresh-registers', { enabled: true });
    await c.flows.refreshProfiles();
    expect(calls()).toEqual(['POST /api/v1/bootstrap', `DELETE /api/v1/devices/${c.deviceId}`, 'POST /api/v1/bootstrap']);
    expect(c.stores.onboarding.bootstrapDeviceId).not.toBe(c.deviceId);
    expect(device('VEYRA-ONE-SLOT', c.stores.onboarding.bootstrapDeviceId!)?.status).toBe('active');
  });

  it('counts locations the backend withheld', async () => {
    await admin(backend, 'accounts', { code: 'VEYRA-SHORT', locationsOffered: 7 });
    const c = await signedIn('VEYRA-SHORT');
    c.stores.onboarding.bootstrapInviteCode = 'VEYRA-SHORT';
    await c.flows.refreshProfiles();
    expect(c.stores.profiles.missingLocations).toBe(2);
  });

  it.each([
    ['no code', async () => undefined, null, 'Нет кода доступа — обновление списка недоступно'],
    ['an empty list', () => admin(backend, 'accounts', { code: CODE, profiles: [] }), CODE, 'Сервер вернул пустой список локаций'],
    ['a lapsed subscription', () => admin(backend, `accounts/${CODE}/lapse`), CODE, 'Bootstrap error: subscription_expired (HTTP 403)'],
  ])('fails with %s and changes nothing', async (_l, arrange, code, message) => {
    const c = await signedIn();
    c.stores.onboarding.bootstrapInviteCode = code;
    await arrange();
    const before = structuredClone({ profiles: c.stores.profiles, device: c.stores.onboarding.bootstrapDeviceId });
    await expect(c.flows.refreshProfiles()).rejects.toThrow(message);
    expect({ profiles: c.stores.profiles, device: c.stores.onboarding.bootstrapDeviceId }).toEqual(before);
    expect(c.log).toEqual([]);
  });
});
