import { isLinkParseError } from '$lib/links/errors';
import { dnsSettings, exclusions, profiles, settings } from '$lib/state/stores.svelte';
import { dnsServerForPreset, type ResolvedHosts } from './constants';
import { generateSingboxConfig } from './generate';

/** The active profile's configuration as compact JSON, built from the current stores. */
export function renderConfigJson(resolvedHosts: ResolvedHosts = {}): string {
  const active = profiles.active;
  if (!active) throw new Error('Нет активного профиля — импортируйте сначала');
  try {
    const doc = generateSingboxConfig(active, {
      dnsServer: dnsServerForPreset(dnsSettings.preset),
      excludeDomains: exclusions.domains,
      allowLan: settings.allowLan,
      resolvedHosts,
    });
    return JSON.stringify(doc);
  } catch (e) {
    if (isLinkParseError(e)) throw new Error(`Профиль некорректен: ${e.message}`);
    throw e;
  }
}
