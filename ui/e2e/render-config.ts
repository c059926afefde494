// The configuration as the front end renders it on connect: the active profile and the user's
// settings put into the stores, then `renderConfigJson`. Shared by the tests that hand it to
// the real core.
import { renderConfigJson } from '$lib/config';
import type { Profile } from '$lib/state/profile';
import { dnsSettings, exclusions, profiles, settings } from '$lib/state/stores.svelte';

export type Preset = 'cloudflare' | 'google' | 'quad9' | 'adguard';

export interface UserChoices {
  preset?: Preset;
  domains?: string[];
  allowLan?: boolean;
  /** What `resolve_host` answered for the server's name. */
  resolved?: Record<string, string>;
  /** The location the user chose while `p` stands in for it. */
  returnTo?: Profile | null;
}

export const profile = (kind: Profile['kind'], rawConfig: string, extra: Partial<Profile> = {}): Profile => ({
  id: 'p', name: 'n', country: 'NL', city: 'c', address: '', transport: 't', rawConfig, kind, ...extra,
});

export function renderFor(p: Profile, choices: UserChoices = {}): string {
  profiles.active = p;
  dnsSettings.preset = choices.preset ?? 'cloudflare';
  exclusions.domains = choices.domains ?? [];
  settings.allowLan = choices.allowLan ?? true;
  return renderConfigJson(choices.resolved ?? {}, choices.returnTo ?? null);
}

export function resetStores(): void {
  profiles.active = null;
  dnsSettings.preset = 'cloudflare';
  exclusions.domains = [];
  settings.allowLan = true;
}
