// Whatever a backend answers, the clients fail only with their own error classes (or a
// SyntaxError where an unreadable success body is the caller's to handle) — never a TypeError.
import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import {
  BootstrapError,
  BootstrapNetworkError,
  TooManyDevicesError,
  askSupport,
  bootstrapDevice,
  fetchLocationStatus,
  fetchSubscription,
  listDevices,
  loadSupportHistory,
  mapBackendProfile,
} from './index';

const bodies = fc.oneof(
  fc.json(),
  fc.string(),
  fc.constantFrom('', 'null', '[]', '{"profiles":null}', '{"user_id":"u","device_id":"d","profiles":[null,1,"x",[]]}'),
  fc.record(
    {
      user_id: fc.oneof(fc.string(), fc.integer()),
      device_id: fc.oneof(fc.string(), fc.constant(null)),
      profiles: fc.array(fc.anything(), { maxLength: 4 }),
      error: fc.anything(),
      devices: fc.anything(),
      limit: fc.anything(),
      locations: fc.array(fc.anything(), { maxLength: 4 }),
      messages: fc.array(fc.anything(), { maxLength: 4 }),
      answer: fc.anything(),
      status: fc.anything(),
      days_left: fc.anything(),
    },
    { requiredKeys: [] },
  ).map((o) => JSON.stringify(o)),
);
const statuses = fc.oneof(fc.constantFrom(200, 204, 400, 404, 410, 429, 500, 502, 503, 504), fc.integer({ min: 200, max: 599 }));

function answerWith(status: number, body: string) {
  vi.spyOn(globalThis, 'fetch').mockImplementation(async () =>
    new Response(status === 204 || status === 205 || status === 304 ? null : body, { status }),
  );
}

const only = { baseUrls: ['http://127.0.0.1:1'] };
const ownError = (e: unknown) =>
  e instanceof BootstrapError || e instanceof TooManyDevicesError || e instanceof BootstrapNetworkError;

describe('answers of any shape', () => {
  it('bootstrapDevice resolves with mapped profiles or fails with its own errors', async () => {
    await fc.assert(
      fc.asyncProperty(statuses, bodies, async (status, body) => {
        answerWith(status, body);
        const outcome = await bootstrapDevice('CODE', '', only).then(
          (result) => result,
          (error) => error,
        );
        vi.restoreAllMocks();
        if (outcome instanceof Error) expect(ownError(outcome)).toBe(true);
        else {
          const sent = (JSON.parse(body) as { profiles: unknown[] }).profiles;
          const objects = sent.filter((p) => p !== null && typeof p === 'object' && !Array.isArray(p));
          expect(outcome.profiles.length).toBe(objects.length);
        }
      }),
      { numRuns: 300 },
    );
  });

  it('listDevices fails only with its own errors or an unreadable success body', async () => {
    await fc.assert(
      fc.asyncProperty(statuses, bodies, async (status, body) => {
        answerWith(status, body);
        const outcome = await listDevices('CODE', only).then(
          (devices) => devices,
          (error) => error,
        );
        vi.restoreAllMocks();
        if (outcome instanceof Error) expect(ownError(outcome) || outcome instanceof SyntaxError).toBe(true);
        else {
          expect(Array.isArray(outcome)).toBe(true);
          for (const d of outcome) expect(typeof d.device_id).toBe('string');
        }
      }),
      { numRuns: 200 },
    );
  });

  it('fetchSubscription and fetchLocationStatus never fail', async () => {
    await fc.assert(
      fc.asyncProperty(statuses, bodies, async (status, body) => {
        answerWith(status, body);
        const subscription = await fetchSubscription('CODE', only);
        const locations = await fetchLocationStatus(only);
        vi.restoreAllMocks();
        expect(['active', 'expiring', 'expired', 'none', 'unknown']).toContain(subscription.status);
        expect(typeof subscription.daysLeft).toBe('number');
        for (const entry of locations.values()) expect(['up', 'down', 'unknown']).toContain(entry.status);
      }),
      { numRuns: 200 },
    );
  });

  it('the support requests fail only with network errors or an unreadable body', async () => {
    await fc.assert(
      fc.asyncProperty(statuses, bodies, async (status, body) => {
        answerWith(status, body);
        const results = await Promise.allSettled([askSupport('?', null, only), loadSupportHistory(null, only)]);
        vi.restoreAllMocks();
        for (const result of results) {
          if (result.status === 'rejected') {
            expect(result.reason instanceof BootstrapNetworkError || result.reason instanceof SyntaxError).toBe(true);
          }
        }
        if (results[1].status === 'fulfilled') {
          for (const message of results[1].value) expect(typeof message.content).toBe('string');
        }
      }),
      { numRuns: 200 },
    );
  });

  it('mapBackendProfile takes anything', () => {
    fc.assert(
      fc.property(fc.anything(), (input) => {
        const profile = mapBackendProfile(input);
        expect(typeof profile.address).toBe('string');
        expect(profile.city).not.toBe('');
      }),
    );
  });
});
