// The sign-in flows bound to the account backend, the saved state and the stores.
import { bootstrapDevice, fetchSubscription, listDevices, revokeDevice } from '$lib/api';
import { doConnect, doDisconnect } from '$lib/connection';
import { isQuickLocationId } from '$lib/links';
import { settings as deployment } from '$lib/settings';
import { openExternal } from '$lib/host';
import { account, connection, loadState, navigation, onboarding, persistState, persistStores, profiles } from '$lib/state';
import type { ClientState } from '$lib/state';
import { createAccountFlows } from './lifecycle';
import { openRenewal as runRenewal } from './renewal';
import { type SignInDeps, webViewPlatform } from './signin';

export * from './signin';
export * from './lifecycle';

export const signInDeps: SignInDeps = {
  bootstrapDevice: (code, name) => bootstrapDevice(code, name),
  revokeDevice: (code, id) => revokeDevice(code, id),
  loadState: () => loadState() as unknown as ReturnType<SignInDeps['loadState']>,
  saveState: (state) => persistState(state as unknown as ClientState),
  persistStores,
  stores: {
    profiles: profiles as unknown as SignInDeps['stores']['profiles'],
    onboarding,
  },
  siteDomain: deployment.siteDomain,
  platform: webViewPlatform,
  now: () => new Date(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
};

export function openRenewal(): Promise<boolean> {
  return runRenewal({
    inviteCode: () => onboarding.bootstrapInviteCode,
    renewUrl: () => account.subscription.renewUrl,
    cabinetUrl: deployment.cabinetUrl || `${deployment.siteUrl.replace(/\/$/, '')}/cabinet.html`,
    copy: (text) => navigator.clipboard.writeText(text),
    openExternal,
  });
}


/** The account flows of the running front end, bound to the stores, the backend and the tunnel. */
export const accountFlows = createAccountFlows({
  backend: {
    listDevices: (code) => listDevices(code),
    revokeDevice: (code, id) => revokeDevice(code, id),
    bootstrapDevice: (code, name) => bootstrapDevice(code, name),
    fetchSubscription: (code) => fetchSubscription(code),
  },
  stores: { onboarding, account, profiles, connection, navigation },
  doConnect,
  doDisconnect,
  persistStores,
  isQuickLocation: (p) => isQuickLocationId(p.id),
  now: () => Date.now(),
});

export const { checkAccount, refreshAccount, refreshSubscription, refreshProfiles, signOut, signOutWithNotice, clearAccount, stopQuietly } =
  accountFlows;
