// The user's Profiles gathered into locations, in the order the list first names them.
import type { Profile } from '$lib/state/profile';
import { isSet, locationTitle } from './labels';

export interface LocationGroup {
  key: string;
  country: string;
  city: string;
  title: string;
  profiles: Profile[];
}

/** A group's key: the backend's location id, else the country, else the one "unknown" group. */
export function locationKey(profile: Pick<Profile, 'locationId' | 'country'>): string {
  if (typeof profile.locationId === 'string' && profile.locationId !== '') return profile.locationId;
  if (isSet(profile.country)) return `c:${profile.country}`;
  return 'unknown';
}

export function groupByLocation(list: readonly Profile[]): LocationGroup[] {
  const groups = new Map<string, LocationGroup>();
  for (const profile of list) {
    const key = locationKey(profile);
    const group = groups.get(key);
    if (group) group.profiles.push(profile);
    else groups.set(key, { key, country: profile.country, city: profile.city, title: locationTitle(profile), profiles: [profile] });
  }
  return [...groups.values()];
}

/** The Profile a group's delay is measured through: its first VLESS one, else its first. */
export function probeProfile(group: Pick<LocationGroup, 'profiles'>): Profile | undefined {
  return group.profiles.find((p) => p.kind === 'vless') ?? group.profiles[0];
}

/** The city beside a group's title, when it says more than the title does. */
export function groupCity(group: Pick<LocationGroup, 'city' | 'title'>): string {
  return isSet(group.city) && group.city !== group.title ? group.city : '';
}

/** The title of the group a Profile belongs to among `list`; its own title when it is in none. */
export function groupTitle(profile: Profile, list: readonly Profile[]): string {
  const key = locationKey(profile);
  const first = list.find((p) => locationKey(p) === key);
  return locationTitle(first ?? profile);
}
