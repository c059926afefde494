// What the preference pages change: the stores, then the saved client state. None of it touches
// a running tunnel; the next connect builds its configuration from the stores.
import { ALREADY_LISTED, NOT_A_DOMAIN, isPlausibleDomain, withRuPreset } from './domains';

export type ThemeChoice = 'light' | 'dark' | 'system';

export interface PreferenceStores {
  dnsSettings: { preset: string };
  exclusions: { domains: string[] };
  settings: { autoConnect: boolean; allowLan: boolean; failover: boolean; lockdown: boolean };
  theme: { setChoice(choice: ThemeChoice): void };
}

export interface PreferenceDeps {
  stores: PreferenceStores;
  persistStores(): Promise<void>;
}

/**
 * A typed domain refused (the text to show under the field), or added: in the list at once, its
 * save queued behind any save still running.
 */
export type ExclusionOutcome = { refusal: string } | { refusal: null; saved: Promise<void> };

export interface Preferences {
  choosePreset(id: string): void;
  /** Decides at once, so the field can take the next name while the save is still running. */
  addExclusion(typed: string): ExclusionOutcome;
  removeExclusion(domain: string): Promise<void>;
  clearExclusions(): Promise<void>;
  addRuPreset(): Promise<void>;
  setTheme(choice: ThemeChoice): void;
  toggleAutoConnect(): Promise<void>;
  toggleAllowLan(): Promise<void>;
  toggleFailover(): Promise<void>;
  toggleLockdown(): Promise<void>;
}

export function createPreferences({ stores, persistStores }: PreferenceDeps): Preferences {
  // A failed save is not reported: the stores keep the change for this run.
  const save = () => persistStores().catch(() => undefined);
  const setDomains = (domains: string[]) => {
    stores.exclusions.domains = domains;
    return save();
  };

  return {
    choosePreset(id) {
      stores.dnsSettings.preset = id;
      void save();
    },
    addExclusion(typed) {
      const domain = typed.trim().toLowerCase();
      if (!isPlausibleDomain(domain)) return { refusal: NOT_A_DOMAIN };
      if (stores.exclusions.domains.includes(domain)) return { refusal: ALREADY_LISTED };
      return { refusal: null, saved: setDomains([...stores.exclusions.domains, domain]) };
    },
    removeExclusion(domain) {
      // One entry: a list restored from an older state may hold the same name twice.
      const at = stores.exclusions.domains.indexOf(domain);
      if (at < 0) return Promise.resolve();
      return setDomains(stores.exclusions.domains.filter((_, i) => i !== at));
    },
    clearExclusions() {
      return setDomains([]);
    },
    addRuPreset() {
      return setDomains(withRuPreset(stores.exclusions.domains));
    },
    setTheme(choice) {
      stores.theme.setChoice(choice);
      void save();
    },
    toggleAutoConnect() {
      stores.settings.autoConnect = !stores.settings.autoConnect;
      return save();
    },
    toggleAllowLan() {
      stores.settings.allowLan = !stores.settings.allowLan;
      return save();
    },
    toggleFailover() {
      stores.settings.failover = !stores.settings.failover;
      return save();
    },
    toggleLockdown() {
      stores.settings.lockdown = !stores.settings.lockdown;
      return save();
    },
  };
}
