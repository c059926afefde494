// The preference pages' rules and their flows bound to the stores.
import { openExternal } from '$lib/host';
import { settings as deployment } from '$lib/settings';
import { dnsSettings, exclusions, persistStores, settings, theme } from '$lib/state';
import { createPreferences } from './flows';

export * from './dns';
export * from './domains';
export { CORE_VERSION_UNKNOWN, coreVersionLabel, loadCoreVersion } from './core-version';
export { createPreferences, type ExclusionOutcome, type PreferenceDeps, type PreferenceStores, type Preferences, type ThemeChoice } from './flows';


export const preferences = createPreferences({ stores: { dnsSettings, exclusions, settings, theme }, persistStores });
export const {
  choosePreset,
  addExclusion,
  removeExclusion,
  clearExclusions,
  addRuPreset,
  setTheme,
  toggleAutoConnect,
  toggleAllowLan,
  toggleFailover,
  toggleLockdown,
} = preferences;

/** The service's web site, opened outside the client; a failure to open it changes nothing here. */
export function openSite(): Promise<void> {
  return openExternal(deployment.siteUrl).catch(() => undefined);
}
