// Moving the persisted state into the stores at start-up and back out on an explicit save.
import {
  defaultState,
  loadState,
  saveState,
  storeResetNotice,
  storeUnavailableNotice,
  takeStoreDamage,
  type ClientState,
  type ThemeName,
} from './client-state';
import type { Profile } from './profile';
import { dnsSettings, exclusions, onboarding, profiles, settings, theme } from './stores.svelte';

const IDENTITY_KEYS = ['bootstrapUserId', 'bootstrapEmail', 'bootstrapDeviceId', 'bootstrapInviteCode'] as const;

/**
 * Fills the stores from the saved state; a failure leaves the rest at their defaults.
 * `offered` gives the profiles usable without being imported (the quick locations), among
 * which a saved active id is looked up too.
 */
export async function hydrateStores(offered: () => readonly Profile[]): Promise<void> {
  let state: ClientState;
  try {
    state = await loadState();
  } catch (error) {
    // The file stays as it is; the user learns why the client starts signed out.
    onboarding.notice = storeUnavailableNotice(error);
    onboarding.hydrating = false;
    return;
  }
  const damage = takeStoreDamage();
  if (damage) onboarding.notice = storeResetNotice(damage);
  try {
    onboarding.complete = state.onboardingComplete;
    for (const key of IDENTITY_KEYS) onboarding[key] = state[key] ?? null;
    profiles.imported = state.profiles;
    const id = state.activeProfileId;
    if (id) {
      // A saved id that matches nothing leaves no profile active rather than picking another.
      profiles.active =
        profiles.imported.find((p) => p.id === id) ?? offered().find((p) => p.id === id) ?? null;
    } else if (profiles.imported.length > 0) {
      profiles.active = profiles.imported[0];
    }
    theme.setChoice(state.theme as ThemeName);
    dnsSettings.preset = state.dnsPreset ?? 'cloudflare';
    exclusions.domains = state.exclusionDomains ?? [];
    settings.autoConnect = state.settings?.autoConnect ?? false;
    settings.allowLan = state.settings?.allowLan ?? true;
    settings.failover = state.settings?.failover ?? true;
    settings.lockdown = state.settings?.lockdown ?? false;
  } catch {
    // Start-up goes on with whatever was filled so far.
  } finally {
    onboarding.hydrating = false;
  }
}

/** The stores as a state record, in the order the record is written. */
export function stateFromStores(): ClientState {
  const state = defaultState();
  state.onboardingComplete = onboarding.complete;
  state.profiles = $state.snapshot(profiles.imported);
  // A quick location is never among the imported profiles; only its id is kept.
  // A location the client moved to stands in for the user's choice; the choice is what stays.
  state.activeProfileId = (profiles.chosen ?? profiles.active)?.id ?? null;
  state.theme = theme.choice;
  for (const key of IDENTITY_KEYS) {
    const v = onboarding[key];
    if (typeof v === 'string' && v !== '') state[key] = v;
  }
  state.dnsPreset = dnsSettings.preset;
  state.exclusionDomains = $state.snapshot(exclusions.domains);
  state.settings = { autoConnect: settings.autoConnect, allowLan: settings.allowLan, failover: settings.failover };
  // Written only when on: a document without it reads as off, as every earlier version wrote it.
  if (settings.lockdown) state.settings.lockdown = true;
  return state;
}

// Saves run one after another, each taking its state when its turn comes: the host may carry
// out two saves in flight in either order, which could leave the older state on disk.
let lastSave: Promise<void> = Promise.resolve();

function inTurn(state: () => ClientState): Promise<void> {
  const turn = lastSave.catch(() => undefined).then(() => saveState(state()));
  lastSave = turn;
  return turn;
}

/** Writes the stores as they are when this save's turn comes. */
export function persistStores(): Promise<void> {
  return inTurn(stateFromStores);
}

/** Writes the given state in turn with every other save. */
export function persistState(state: ClientState): Promise<void> {
  return inTurn(() => state);
}
