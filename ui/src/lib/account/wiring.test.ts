// The sign-in's own write of the client state, as the running front end wires it: it takes its
// turn with the saves of the stores, so a slow first write never lands over a later one.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { KeyValueStore } from '$lib/host';
import { defaultState, forgetStateStore, persistStores, storage, theme } from '$lib/state';
import { MemoryStore, slowFirstWrite } from '$lib/state/testing/memory-store';
import { signInDeps } from './index';

const original = { ...storage };
let store: MemoryStore;

beforeEach(() => {
  forgetStateStore();
  store = new MemoryStore();
  slowFirstWrite(store);
  storage.insideShell = () => true;
  storage.openStore = async () => store as unknown as KeyValueStore;
  theme.choice = 'light';
});
afterEach(() => {
  Object.assign(storage, original);
  forgetStateStore();
  theme.choice = 'dark';
});

const signedIn = { ...defaultState(), onboardingComplete: true, bootstrapInviteCode: 'VEYRA-DEMO-2026' };

describe('the sign-in save and a save of the stores issued together', () => {
  it.each([
    ['sign-in first', () => [signInDeps.saveState(structuredClone(signedIn)), persistStores()], { theme: 'light', onboardingComplete: false }],
    ['stores first', () => [persistStores(), signInDeps.saveState(structuredClone(signedIn))], signedIn],
  ])('%s: the one issued last is what the store keeps', async (_order, issue, kept) => {
    await Promise.all(issue());
    expect(store.data.get('state')).toMatchObject(kept);
    expect(store.saves).toBe(2);
  });
});
