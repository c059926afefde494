// In-memory accounts keyed by invite code.
import { randomUUID } from 'node:crypto';
import { standardProfiles } from './fixtures.mjs';

export const DEMO_CODE = 'VEYRA-DEMO-2026';

const DAY_MS = 86_400_000;

function subscription(status, daysLeft, plan = 'year', now = Date.now()) {
  if (status === 'none') return { status: 'none' };
  return {
    status,
    plan,
    expires_at: new Date(now + daysLeft * DAY_MS).toISOString(),
    days_left: Math.max(0, daysLeft),
    renew_url: 'https://veyra.example.com/cabinet/renew',
  };
}

/**
 * The codes a fresh backend knows. `invite` is the code's own state ("valid", "revoked",
 * "expired"); `gone` is set by a failure switch and makes the code answer 404 or 410.
 */
function seedAccounts(profilesFor) {
  const seeds = [
    { code: DEMO_CODE, sub: subscription('active', 287), limit: 3, email: 'demo@veyra.example.com' },
    { code: 'VEYRA-EXPIRING', sub: subscription('expiring', 3, 'month'), limit: 3 },
    { code: 'VEYRA-LAPSED', sub: subscription('expired', -5, 'month'), limit: 3 },
    { code: 'VEYRA-NOSUB', sub: subscription('none'), limit: 3 },
    { code: 'VEYRA-FULL', sub: subscription('active', 120), limit: 2, devices: 2 },
    { code: 'VEYRA-REVOKED', sub: subscription('active', 40), limit: 3, invite: 'revoked' },
    { code: 'VEYRA-OLD', sub: subscription('expired', -400), limit: 3, invite: 'expired' },
  ];
  return seeds.map((seed) => {
    const account = createAccount({
      code: seed.code,
      email: seed.email,
      deviceLimit: seed.limit,
      subscription: seed.sub,
      invite: seed.invite,
      profiles: profilesFor(seed.code),
    });
    for (let i = 1; i <= (seed.devices ?? 0); i++) addDevice(account, `Ноутбук ${i}`);
    return account;
  });
}

export function createAccount({
  code,
  email,
  deviceLimit = 3,
  subscription: sub = subscription('active', 30),
  profiles = standardProfiles(code),
  locationsOffered,
  invite = 'valid',
}) {
  return {
    code,
    userId: `user-${randomUUID()}`,
    email,
    deviceLimit,
    devices: [],
    subscription: sub,
    profiles,
    locationsOffered: locationsOffered ?? new Set(profiles.map((p) => p.location_id)).size,
    invite,
    gone: null,
    refreshRegisters: false,
  };
}

export function addDevice(account, name) {
  const device = {
    device_id: randomUUID(),
    name: name || 'Компьютер',
    status: 'active',
    registered_at: new Date().toISOString(),
  };
  account.devices.push(device);
  return device;
}

export function activeDevices(account) {
  return account.devices.filter((d) => d.status === 'active');
}

export function lapse(account) {
  account.subscription = subscription('expired', -1, account.subscription.plan ?? 'month');
}

export function setSubscription(account, status, daysLeft = 30, plan = 'year') {
  account.subscription = subscription(status, daysLeft, plan);
}

/** `profilesFor(code)`: what each seeded account is handed; the made-up servers by default. */
export function newAccountBook(profilesFor = standardProfiles) {
  return new Map(seedAccounts(profilesFor).map((account) => [account.code, account]));
}
