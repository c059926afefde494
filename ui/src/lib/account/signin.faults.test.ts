// @vitest-environment node
// Sign-in against account backends that misbehave: each failure ends within the request time
// limit with the user's text, a reachable second backend takes over, and nothing is saved.
import { describe, expect, it } from 'vitest';
import { BootstrapNetworkError, bootstrapDevice } from '$lib/api';
import { accountApiAt, admin, apiRequests, useDevBackend } from '$lib/api/testing/devBackend';
import { NETWORK_FAILURE_TEXT, activateCode, backendErrorText, emptyForm, type SignInDeps } from './signin';
import { signInStores } from './testing';

const DOMAIN = 'site.example.com';
const LIMIT_MS = 600;
// Slack for a loaded machine; a request without a limit would never end at all.
const SLACK_MS = 2500;

const faulty = useDevBackend();
const healthy = useDevBackend();

function deps(baseUrls: string[]) {
  const saved: unknown[] = [];
  const stores = signInStores();
  const d: SignInDeps = {
    bootstrapDevice: accountApiAt({ baseUrls, timeoutMs: LIMIT_MS }).bootstrapDevice,
    revokeDevice: async () => undefined,
    loadState: async () => ({ onboardingComplete: false, profiles: [], activeProfileId: null }),
    saveState: async (state) => void saved.push(state),
    persistStores: async () => void saved.push('persist'),
    stores,
    siteDomain: DOMAIN,
    platform: () => 'Linux x86_64',
    now: () => new Date('2026-12-15T08:00:00Z'),
    setTimeout: () => 0,
  };
  return { d, stores, saved };
}

const BOOTSTRAP = '/api/v1/bootstrap';
const INTERNAL_TEXT = backendErrorText('internal_error', DOMAIN);

// The fault, how it is switched on, the text the user reads, and whether a second backend is
// asked (network failures move on; a readable error answer is final).
const FAULTS = [
  ['hangs', ['switches', { hang: true }], NETWORK_FAILURE_TEXT, true],
  ['answers garbage', ['override', { path: BOOTSTRAP, status: 200, body: '\u0000<<garbage>>' }], INTERNAL_TEXT, false],
  ['answers 500', ['server-error', { status: 500, path: BOOTSTRAP }], INTERNAL_TEXT, false],
  ['closes in mid-body', ['override', { path: BOOTSTRAP, status: 200, fault: 'cut' }], NETWORK_FAILURE_TEXT, true],
  ['sends 100 MB', ['override', { path: BOOTSTRAP, status: 200, fault: 'flood' }], NETWORK_FAILURE_TEXT, true],
] as const;

describe('sign-in against a backend that misbehaves', () => {
  it.each(FAULTS)('a backend that %s: the form says so in time and nothing is saved', async (_fault, [path, body], text) => {
    await admin(faulty, path, body);
    const { d, stores, saved } = deps([faulty.url]);
    const form = { ...emptyForm(), code: 'VEYRA-DEMO-2026' };
    const started = Date.now();
    await activateCode(form, d);
    expect(Date.now() - started).toBeLessThan(LIMIT_MS + SLACK_MS);
    expect(form).toMatchObject({ error: text, running: false, success: false });
    expect(stores.onboarding.complete).toBe(false);
    expect(saved).toEqual([]);
  });

  it.each(FAULTS)('a first backend that %s: the second is asked only for network failures', async (_fault, [path, body], text, movesOn) => {
    await admin(faulty, path, body);
    const { d, stores } = deps([faulty.url, healthy.url]);
    const form = { ...emptyForm(), code: 'VEYRA-DEMO-2026' };
    await activateCode(form, d);
    const asked = apiRequests(healthy, BOOTSTRAP).length;
    expect(asked).toBe(movesOn ? 1 : 0);
    expect(form.success).toBe(movesOn);
    expect(form.error).toBe(movesOn ? null : text);
    expect(stores.onboarding.complete).toBe(movesOn);
  });
});

describe('limits of one backend request', () => {
  it('a body beyond the cap is not read on', async () => {
    await admin(faulty, 'override', { path: BOOTSTRAP, status: 200, fault: 'flood' });
    const failure = await bootstrapDevice('VEYRA-DEMO-2026', '', { baseUrls: [faulty.url], timeoutMs: 30_000 }).catch((e) => e);
    expect(failure).toBeInstanceOf(BootstrapNetworkError);
    expect((failure as BootstrapNetworkError).detail).toBe('body_too_large');
  });

  it('a hung request fails as a time-out', async () => {
    await admin(faulty, 'switches', { hang: true });
    const failure = await bootstrapDevice('VEYRA-DEMO-2026', '', { baseUrls: [faulty.url], timeoutMs: 200 }).catch((e) => e);
    expect((failure as BootstrapNetworkError).detail).toBe('timeout');
  });

  it('a body that stops arriving counts against the same limit as the head', async () => {
    await admin(faulty, 'override', { path: BOOTSTRAP, status: 200, fault: 'cut' });
    const failure = await bootstrapDevice('VEYRA-DEMO-2026', '', { baseUrls: [faulty.url], timeoutMs: 5_000 }).catch((e) => e);
    expect(failure).toBeInstanceOf(BootstrapNetworkError);
  });
});
