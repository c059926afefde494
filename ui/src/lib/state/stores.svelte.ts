// The nine reactive stores. Each is one long-lived instance whose members are read and written
// in place; only `persistStores` writes them back to disk.
import { type ConnectionStats, zeroStats } from '$lib/host';
import { UNKNOWN_SUBSCRIPTION, type Device, type Subscription } from './account';
import type { Profile } from './profile';

export type ConnectionState =
  | 'disconnected'
  | 'connecting'
  | 'connected'
  | 'disconnecting'
  | 'reconnecting'
  | 'error';

export type ThemeChoice = 'light' | 'dark' | 'system';
export type PageId = 'home' | 'account' | 'servers' | 'dns' | 'exclusions' | 'settings' | 'support';

class ConnectionStore {
  state = $state<ConnectionState>('disconnected');
  stats = $state<ConnectionStats>(zeroStats());
  /** Text shown with the "error" state; null in every other state. */
  errorMessage = $state<string | null>(null);
}

class ProfilesStore {
  /** May be a quick-location profile that is not among `imported`. */
  active = $state<Profile | null>(null);
  /** The user's own choice while a location the client moved to carries the traffic in its
   *  place; null when the active one is the user's. What is saved as the user's location. */
  chosen = $state<Profile | null>(null);
  imported = $state<Profile[]>([]);
  /** Locations offered by the backend but not delivered at the last refresh. */
  missingLocations = $state(0);
}

function platformPrefersDark(): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return false;
  return window.matchMedia('(prefers-color-scheme: dark)').matches;
}

class ThemeStore {
  choice = $state<ThemeChoice>('dark');
  // The platform preference is read only when `choice` changes, not watched.
  resolved = $derived<'dark' | 'light'>(
    this.choice === 'system' ? (platformPrefersDark() ? 'dark' : 'light') : this.choice,
  );

  setChoice(value: ThemeChoice): void {
    this.choice = value;
    this.apply();
  }

  apply(): void {
    if (typeof document === 'undefined' || !document.documentElement) return;
    const root = document.documentElement.classList;
    const on = this.resolved;
    root.add(on);
    root.remove(on === 'dark' ? 'light' : 'dark');
  }
}

class NavigationStore {
  currentPage = $state<PageId>('home');
}

class DnsSettingsStore {
  preset = $state('cloudflare');
}

class ExclusionsStore {
  domains = $state<string[]>([]);
}

class SettingsStore {
  autoConnect = $state(false);
  allowLan = $state(true);
  /** Another location is taken by itself when the one in use stops carrying traffic. */
  failover = $state(true);
  /** The internet stays blocked whenever the tunnel is not up, not only while it is re-established. */
  lockdown = $state(false);
}

class OnboardingStore {
  complete = $state(false);
  /** True until the start-up load has finished. */
  hydrating = $state(true);
  bootstrapUserId = $state<string | null>(null);
  bootstrapEmail = $state<string | null>(null);
  bootstrapDeviceId = $state<string | null>(null);
  bootstrapInviteCode = $state<string | null>(null);
  /** Shown on the sign-in screen after the program signed the user out by itself. */
  notice = $state<string | null>(null);
}

class AccountStore {
  /** null: not loaded yet. */
  devices = $state<Device[] | null>(null);
  checkedAt = $state<number | null>(null);
  loading = $state(false);
  /** The last account check failed to reach the backend. */
  stale = $state(false);
  subscription = $state<Subscription>({ ...UNKNOWN_SUBSCRIPTION });
  activeDevices = $derived<Device[]>((this.devices ?? []).filter((d) => d.status === 'active'));
  lapsed = $derived(this.subscription.status === 'expired');
  endingSoon = $derived(this.subscription.status === 'expiring');

  reset(): void {
    this.devices = null;
    this.checkedAt = null;
    this.loading = false;
    this.stale = false;
    this.subscription = { ...UNKNOWN_SUBSCRIPTION };
  }
}

export const connection = new ConnectionStore();
export const profiles = new ProfilesStore();
export const theme = new ThemeStore();
export const navigation = new NavigationStore();
export const dnsSettings = new DnsSettingsStore();
export const exclusions = new ExclusionsStore();
export const settings = new SettingsStore();
export const onboarding = new OnboardingStore();
export const account = new AccountStore();

export { UNKNOWN_SUBSCRIPTION, type Device, type Subscription } from './account';
export { zeroStats } from '$lib/host';
