// The sign-in flows bound to the account backend, the saved state and the stores.
import { bootstrapDevice, revokeDevice } from '$lib/api';
import { settings as deployment } from '$lib/settings';
import { account, loadState, onboarding, openExternal, persistStores, profiles, saveState } from '$lib/state';
import type { ClientState } from '$lib/state';
import { openRenewal as runRenewal } from './renewal';
import { type SignInDeps, webViewPlatform } from './signin';

export * from './signin';

export const signInDeps: SignInDeps = {
  bootstrapDevice: (code, name) => bootstrapDevice(code, name),
  revokeDevice: (code, id) => revokeDevice(code, id),
  loadState: () => loadState() as unknown as ReturnType<SignInDeps['loadState']>,
  saveState: (state) => saveState(state as unknown as ClientState),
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

