import { UNKNOWN_SUBSCRIPTION, type Device, type Subscription, type SubscriptionStatus } from '$lib/state/account';
import type { Profile } from '$lib/state/profile';
import { resolveBaseUrls, withBackendFailover, type BackendRequestOptions } from './baseUrls';
import { BootstrapError, TooManyDevicesError } from './errors';
import { isObject, parseObject, postJson, query, requireObject, send, type JsonObject } from './http';
import { mapBackendProfile } from './profiles';

export interface BootstrapResult {
  userId: string;
  deviceId: string;
  email?: string;
  profiles: Profile[];
  locationsOffered: number;
  locationsReceived: number;
}

export type LocationHealth = 'up' | 'down' | 'unknown';

export interface LocationStatus {
  status: LocationHealth;
  vantage: string;
  checkedAt: string;
}

/** The entries that are devices at all: objects with a text id. Anything else is left out. */
function deviceList(value: unknown): Device[] {
  if (!Array.isArray(value)) return [];
  return value.filter((d): d is Device => isObject(d) && typeof d.device_id === 'string');
}

function locationKey(profile: Profile): string {
  return profile.locationId ?? `${profile.country}/${profile.city}`;
}

function readBootstrapAnswer(status: number, ok: boolean, text: string): BootstrapResult {
  const body = text === '' ? {} : parseObject(text);
  if (body === undefined) throw new BootstrapError('internal_error', status);
  if (status === 429) {
    if (body.error === 'rate_limited') throw new BootstrapError('rate_limited', 429);
    const limit = typeof body.limit === 'number' ? body.limit : 0;
    throw new TooManyDevicesError(deviceList(body.devices), limit);
  }
  if (!ok) throw new BootstrapError(typeof body.error === 'string' ? body.error : 'internal_error', status);
  if (typeof body.user_id !== 'string' || typeof body.device_id !== 'string' || !Array.isArray(body.profiles)) {
    throw new BootstrapError('internal_error', status);
  }
  const profiles = body.profiles.filter(isObject).map(mapBackendProfile);
  const locationsReceived = new Set(profiles.map(locationKey)).size;
  const result: BootstrapResult = {
    userId: body.user_id,
    deviceId: body.device_id,
    profiles,
    locationsOffered: typeof body.locations_offered === 'number' ? body.locations_offered : locationsReceived,
    locationsReceived,
  };
  if (typeof body.email === 'string' && body.email !== '') result.email = body.email;
  return result;
}

/** Registers this computer as a device of the invite code and fetches its profiles. */
export function bootstrapDevice(
  inviteCode: string,
  deviceName = '',
  options?: BackendRequestOptions,
): Promise<BootstrapResult> {
  const payload = { invite_code: inviteCode.trim(), device_name: deviceName.trim() };
  return withBackendFailover(async (baseUrl) => {
    const answer = await postJson(`${baseUrl}/api/v1/bootstrap`, payload, options);
    return readBootstrapAnswer(answer.status, answer.ok, answer.text);
  }, resolveBaseUrls(options));
}

function errorAnswer(status: number, text: string): BootstrapError {
  const body = parseObject(text);
  const code = body !== undefined && typeof body.error === 'string' ? body.error : 'internal_error';
  return new BootstrapError(code, status);
}

/** The devices registered under the invite code. */
export function listDevices(inviteCode: string, options?: BackendRequestOptions): Promise<Device[]> {
  return withBackendFailover(async (baseUrl) => {
    const url = `${baseUrl}/api/v1/devices?${query({ invite_code: inviteCode })}`;
    const answer = await send(url, { method: 'GET' }, options);
    if (!answer.ok) throw errorAnswer(answer.status, answer.text);
    return deviceList(requireObject(answer.text).devices);
  }, resolveBaseUrls(options));
}

/** Revokes one device of the invite code. */
export function revokeDevice(inviteCode: string, deviceId: string, options?: BackendRequestOptions): Promise<void> {
  return withBackendFailover(async (baseUrl) => {
    // The id comes from the backend's own list; encoding keeps it one path segment whatever it holds.
    const url = `${baseUrl}/api/v1/devices/${encodeURIComponent(deviceId)}?${query({ invite_code: inviteCode })}`;
    const answer = await send(url, { method: 'DELETE' }, options);
    if (!answer.ok) throw errorAnswer(answer.status, answer.text);
  }, resolveBaseUrls(options));
}

const KNOWN_SUBSCRIPTION_STATUSES: readonly string[] = ['active', 'expiring', 'expired', 'none'];

function mapSubscription(body: JsonObject): Subscription {
  const status = typeof body.status === 'string' && KNOWN_SUBSCRIPTION_STATUSES.includes(body.status)
    ? (body.status as SubscriptionStatus)
    : 'unknown';
  const subscription: Subscription = { status, daysLeft: typeof body.days_left === 'number' ? body.days_left : 0 };
  // Members of another type are dropped rather than handed to screens that format them as text.
  if (typeof body.plan === 'string') subscription.plan = body.plan;
  if (typeof body.expires_at === 'string') subscription.expiresAt = body.expires_at;
  if (typeof body.renew_url === 'string') subscription.renewUrl = body.renew_url;
  return subscription;
}

const MOVE_ON_STATUSES = new Set([404, 502, 503, 504]);

/** The subscription state of the code; `UNKNOWN_SUBSCRIPTION` when no backend can tell. Never fails. */
export async function fetchSubscription(code: string, options?: BackendRequestOptions): Promise<Subscription> {
  for (const baseUrl of resolveBaseUrls(options)) {
    let answer;
    try {
      answer = await postJson(`${baseUrl}/api/v1/subscription`, { code }, options);
    } catch {
      continue;
    }
    if (!answer.ok) {
      if (MOVE_ON_STATUSES.has(answer.status)) continue;
      return { ...UNKNOWN_SUBSCRIPTION };
    }
    const body = parseObject(answer.text);
    if (body !== undefined) return mapSubscription(body);
  }
  return { ...UNKNOWN_SUBSCRIPTION };
}

function trimmedText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function mapLocations(body: JsonObject): Map<string, LocationStatus> {
  const statuses = new Map<string, LocationStatus>();
  const entries = Array.isArray(body.locations) ? body.locations : [];
  for (const entry of entries) {
    if (!isObject(entry) || typeof entry.id !== 'string' || entry.id === '') continue;
    statuses.set(entry.id, {
      status: entry.status === 'up' || entry.status === 'down' ? entry.status : 'unknown',
      vantage: trimmedText(entry.vantage),
      checkedAt: trimmedText(entry.checked_at),
    });
  }
  return statuses;
}

/** The backend's view of each location's health, keyed by location id. Never fails. */
export async function fetchLocationStatus(options?: BackendRequestOptions): Promise<Map<string, LocationStatus>> {
  // The health map is not worth a second base URL.
  const first = resolveBaseUrls(options).slice(0, 1);
  try {
    return await withBackendFailover(async (baseUrl) => {
      const answer = await send(`${baseUrl}/api/v1/locations`, { method: 'GET' }, options);
      if (!answer.ok) throw new Error(`http_${answer.status}`);
      return mapLocations(requireObject(answer.text));
    }, first);
  } catch {
    return new Map();
  }
}
