// The locations page's rules, and its flows bound to the host, the backend and the stores.
import { fetchLocationStatus } from '$lib/api';
import { switchLocation } from '$lib/connection';
import { commands } from '$lib/host';
import { quickLocationProfiles, serverEndpointOf } from '$lib/links';
import { profiles } from '$lib/state';
import type { LocationsDeps } from './view.svelte';

export * from './labels';
export * from './groups';
export * from './measure';
export { FLAGS, flagShapes, type FlagDrawing, type FlagShape } from './flags';
export { LocationsView, REFRESH_FAILED, refreshOutcome, type LocationsDeps } from './view.svelte';

/** The page's dependencies in the running program; the profile refresh comes from the account flows. */
export function locationsDeps(refreshProfiles: () => Promise<number>): LocationsDeps {
  return {
    fetchLocationStatus: () => fetchLocationStatus(),
    probeTcp: (host, port) => commands.probeTcp(host, port),
    serverEndpointOf,
    switchLocation: (profile) => switchLocation(profile),
    refreshProfiles,
    profiles,
    quickProfiles: quickLocationProfiles(),
  };
}
