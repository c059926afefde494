// Public fallback servers usable without the account backend. The share links are deployment
// data; everything else about a row is fixed here.
import { settings } from '$lib/settings';
import type { Profile, ProfileKind } from '$lib/state/profile';
import { cutAt } from './endpoint';
import { parseVless } from './vless';

export const QUICK_ID_PREFIX = 'quick:';

export interface QuickLocation {
  id: string;
  profile: Profile;
  /** Throughput measured when the table was made; a guide only. */
  measuredMbps: number;
}

interface Row {
  id: string;
  country: string;
  city: string;
  kind: ProfileKind;
  transport: string;
  measuredMbps: number;
}

const ROWS: readonly Row[] = [
  { id: 'nl-ams-ws', country: 'NL', city: 'Амстердам', kind: 'vless', transport: 'VLESS + WebSocket', measuredMbps: 8.4 },
  { id: 'at-vie-tcp', country: 'AT', city: 'Вена', kind: 'vless', transport: 'VLESS + TCP', measuredMbps: 5.9 },
  { id: 'de-fra-hy2', country: 'DE', city: 'Франкфурт', kind: 'hysteria2', transport: 'Hysteria2 + QUIC', measuredMbps: 4 },
  { id: 'ee-tll-ws', country: 'EE', city: 'Таллин', kind: 'vless', transport: 'VLESS + WebSocket', measuredMbps: 1.7 },
  { id: 'us-lax-ws', country: 'US', city: 'Лос-Анджелес', kind: 'vless', transport: 'VLESS + WebSocket', measuredMbps: 5 },
];

/** "host:port" as written in the link: after the first "@", before any query or fragment. */
export function addressOfLink(link: string): string {
  const [, afterAt] = cutAt(link, '@');
  if (afterAt === null) return '';
  return cutAt(cutAt(afterAt, '?')[0], '#')[0];
}

function makeRow(row: Row, link: string): QuickLocation {
  const id = QUICK_ID_PREFIX + row.id;
  return {
    id,
    profile: {
      id,
      name: row.city,
      locationId: id,
      country: row.country,
      city: row.city,
      address: addressOfLink(link),
      transport: row.transport,
      rawConfig: link,
      kind: row.kind,
    },
    measuredMbps: row.measuredMbps,
  };
}

export function buildQuickLocations(links: Readonly<Record<string, string>>): QuickLocation[] {
  return ROWS.map((row) => makeRow(row, links[row.id] ?? ''));
}

export const QUICK_LOCATIONS: readonly QuickLocation[] = buildQuickLocations(settings.quickLocations ?? {});

/** Fresh copies, so a caller that changes one cannot change the table. */
export function quickLocationProfiles(): Profile[] {
  return QUICK_LOCATIONS.map((q) => ({ ...q.profile }));
}

export function isQuickLocationId(value: unknown): boolean {
  return typeof value === 'string' && value.startsWith(QUICK_ID_PREFIX);
}

/** Whether the profile's channel is encrypted; a VLESS link that does not parse counts as not. */
export function isSecureProfile(profile: Pick<Profile, 'kind' | 'rawConfig'>): boolean {
  if (profile.kind === 'amneziawg' || profile.kind === 'hysteria2') return true;
  if (profile.kind !== 'vless') return false;
  try {
    return parseVless(profile.rawConfig).security !== 'none';
  } catch {
    return false;
  }
}
