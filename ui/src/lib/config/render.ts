import { isLinkParseError } from '$lib/links/errors';
import { dnsSettings, exclusions, profiles, settings } from '$lib/state/stores.svelte';
import { dnsServerForPreset, type ResolvedHosts } from './constants';
import { generateSingboxConfig } from './generate';
import type { Profile } from '$lib/state/profile';

/**
 * The active profile's configuration as compact JSON, built from the current stores. `returnTo`
 * is the location the user chose while the active one stands in for it: carried beside it so
 * that the host can tell when it works again.
 */
export function renderConfigJson(resolvedHosts: ResolvedHosts = {}, returnTo: Profile | null = null): string {
  const active = profiles.active;
  if (!active) throw new Error('Нет активного профиля — импортируйте сначала');
  try {
    const doc = generateSingboxConfig(active, {
      dnsServer: dnsServerForPreset(dnsSettings.preset),
      excludeDomains: exclusions.domains,
      allowLan: settings.allowLan,
      resolvedHosts,
      returnTo: returnTo && returnTo.id !== active.id ? returnTo : null,
    });
    return JSON.stringify(doc);
  } catch (e) {
    if (isLinkParseError(e)) throw new Error(`Профиль некорректен: ${e.message}`);
    throw e;
  }
}
