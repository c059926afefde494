// The locations page's rules, and its flows bound to the host, the backend and the stores.
import { refreshProfiles, signOut } from '$lib/account';
import { fetchLocationStatus } from '$lib/api';
import { failover, switchLocation } from '$lib/connection';
import { commands } from '$lib/host';
import { quickLocationProfiles, serverEndpointOf } from '$lib/links';
import { profiles } from '$lib/state';
import type { LocationsDeps } from './view.svelte';

export * from '$lib/places';
export * from './measure';
export { FLAGS, flagShapes, type FlagDrawing, type FlagShape } from './flags';
export { LocationsView, REFRESH_FAILED, refreshOutcome, type LocationsDeps } from './view.svelte';

/** The page's dependencies in the running program. */
export const locationsDeps: LocationsDeps = {
  fetchLocationStatus: () => fetchLocationStatus(),
  probeTcp: (host, port) => commands.probeTcp(host, port),
  serverEndpointOf,
  switchLocation: (profile) => {
    // The user's own choice ends the offer to go back to the one a search left.
    failover.forgetMove();
    return switchLocation(profile);
  },
  measured: (delays) => {
    failover.delays = { ...failover.delays, ...delays };
  },
  refreshProfiles: () => refreshProfiles(),
  signOut: () => signOut(),
  profiles,
  quickProfiles: quickLocationProfiles(),
};
