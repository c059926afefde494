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
const HYSTERIA2_SERVER = /^(?:hysteria2|hy2):\/\/[^@]+@([^/?#]*)/;
const ENDPOINT_LINE = /^Endpoint[ \t]*=[ \t]*(\S*)/m;

/** The "host:port" a backend profile points at, or empty when it cannot be read. */
export function backendServerAddress(kind: unknown, rawConfig: unknown): string {
  if (typeof rawConfig !== 'string') return '';
  const pattern = kind === 'vless' ? VLESS_SERVER : kind === 'hysteria2' ? HYSTERIA2_SERVER : ENDPOINT_LINE;
  return pattern.exec(rawConfig)?.[1] ?? '';
}

// Name and label by the backend's kind; any kind not listed keeps the VLESS ones. A Hysteria2
// profile was once read as AmneziaWG (any kind but "vless" was), and its link then failed to
// parse at connect.
const LABELS = new Map<unknown, { name: string; transport: string }>([
  ['amneziawg', { name: 'AmneziaWG', transport: 'AmneziaWG 2.0' }],
  ['hysteria2', { name: 'Hysteria2', transport: 'Hysteria2 + QUIC' }],
]);
const VLESS_LABELS = { name: 'VLESS', transport: 'VLESS+Reality' };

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
  const labels = LABELS.get(source.kind) ?? VLESS_LABELS;
  const address = backendServerAddress(source.kind, source.raw_config);
  const locationId = nonEmptyText(source.location_id);
  // Members in the order the stored layout documents, `locationId` third when present.
  const profile: Profile = {
    id: randomUuid(),
    name: nonEmptyText(source.name) ?? labels.name,
    ...(locationId !== undefined ? { locationId } : {}),
    country: nonEmptyText(source.country) ?? '—',
    city: nonEmptyText(source.city) ?? (address !== '' ? address : '—'),
    address,
    transport: labels.transport,
    // Passed through unchecked: the state loader drops profiles whose config is not text.
    rawConfig: source.raw_config as string,
    kind: source.kind === 'vless' || source.kind === 'hysteria2' ? source.kind : 'amneziawg',
  };
  return profile;
}
