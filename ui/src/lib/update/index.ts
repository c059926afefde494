import { disconnect, restartApp, updater } from '$lib/host';
import { createUpdateFlow } from './flow';
import { update } from './state.svelte';

export { UPDATE_FOCUS_GAP_MS, createUpdateFlow, percentOf } from './flow';
export type { UpdateFlow, UpdateFlowDeps } from './flow';
export { update, newerVersion, freshUpdateState } from './state.svelte';
export type { UpdateInfo, UpdateState } from './state.svelte';

/** The application's one update flow. */
export const updates = createUpdateFlow({
  state: update,
  updater,
  disconnect,
  restart: restartApp,
});
