export type { Profile, ProfileKind } from './profile';
export * from './stores.svelte';
export {
  defaultState,
  sanitizeState,
  loadState,
  openStateStore,
  forgetStateStore,
  storage,
  STORE_FILE,
  STATE_KEY,
  LOCAL_STORAGE_KEY,
} from './client-state';
export type { ClientState, ThemeName, DnsPresetName, StoreOpener } from './client-state';
export { hydrateStores, persistState, persistStores, stateFromStores } from './persistence.svelte';
export { formatLongDate, daysWord, formatShortDate, formatClockTime } from './format';
