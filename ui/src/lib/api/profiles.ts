import type { Profile } from '$lib/state/profile';

/** A connection profile as the account backend sends it. */
export interface BackendProfile {
  name?: unknown;
  kind?: unknown;
  location_id?: unknown;
  country?: unknown;
  city?: unknown;
  raw_config?: unknown;
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

const VLESS_SERVER = /^vless:\/\/[^@]+@([^/?#]*)/;
const ENDPOINT_LINE = /^Endpoint[ \t]*=[ \t]*(\S*)/m;

/** The "host:port" a backend profile points at, or empty when it cannot be read. */
export function backendServerAddress(kind: unknown, rawConfig: unknown): string {
  if (typeof rawConfig !== 'string') return '';
  const match = kind === 'vless' ? VLESS_SERVER.exec(rawConfig) : ENDPOINT_LINE.exec(rawConfig);
  return match?.[1] ?? '';
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** A random version-4 UUID; `randomUUID` is missing outside secure contexts. */
export function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const h = hex(bytes);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** Turns one backend profile into a `Profile` with a fresh id. */
export function mapBackendProfile(input: unknown): Profile {
  const source: BackendProfile = input !== null && typeof input === 'object' ? (input as BackendProfile) : {};
  const isAwg = source.kind === 'amneziawg';
  const address = backendServerAddress(source.kind, source.raw_config);
  const locationId = nonEmptyText(source.location_id);
  // Members in the order the stored layout documents, `locationId` third when present.
  const profile: Profile = {
    id: randomUuid(),
    name: nonEmptyText(source.name) ?? (isAwg ? 'AmneziaWG' : 'VLESS'),
    ...(locationId !== undefined ? { locationId } : {}),
    country: nonEmptyText(source.country) ?? '—',
    city: nonEmptyText(source.city) ?? (address !== '' ? address : '—'),
    address,
    transport: isAwg ? 'AmneziaWG 2.0' : 'VLESS+Reality',
    // Passed through unchecked: the state loader drops profiles whose config is not text.
    rawConfig: source.raw_config as string,
    kind: source.kind === 'vless' ? 'vless' : 'amneziawg',
  };
  return profile;
}
