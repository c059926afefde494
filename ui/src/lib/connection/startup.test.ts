import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCOUNT_CHECK_MS, type StartupDeps, UPDATE_CHECK_MS, startRoot } from './startup';

function fixture(over: Partial<StartupDeps> & { signed?: boolean; auto?: boolean; profile?: boolean } = {}) {
  const log: string[] = [];
  let restore: () => void = () => undefined;
  const focusHandlers = new Set<() => void>();
  const signed = { value: over.signed ?? true };
  const deps: StartupDeps = {
    hydrateStores: () => {
      log.push('hydrate');
      return new Promise<void>((r) => (restore = r));
    },
    endHydration: () => log.push('hydrated'),
    applyTheme: () => log.push('theme'),
    checkForUpdate: ({ throttled }) => log.push(throttled ? 'update(throttled)' : 'update'),
    autoConnectEnabled: () => over.auto ?? true,
    hasActiveProfile: () => over.profile ?? true,
    doConnect: async () => {
      log.push('connect');
    },
    signedIn: () => signed.value,
    checkAccount: () => log.push('account'),
    startStatusPoll: () => {
      log.push('poll');
      return () => log.push('poll stopped');
    },
    onWindowFocus: (h) => {
      focusHandlers.add(h);
      return () => focusHandlers.delete(h);
    },
    ...over,
  };
  return { log, deps, finishRestore: () => restore(), focus: () => focusHandlers.forEach((h) => h()), focusHandlers, signed };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('root start-up', () => {
  it('starts the poll at once, then restores, themes, checks for updates, auto-connects and checks the account', async () => {
    const f = fixture();
    const stop = startRoot(f.deps);
    expect(f.log).toEqual(['poll', 'hydrate']);
    f.finishRestore();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.log).toEqual(['poll', 'hydrate', 'hydrated', 'theme', 'update', 'connect', 'account']);
    stop();
  });

  it.each([
    ['with auto-connect off', { auto: false }],
    ['without an active profile', { profile: false }],
  ])('does not auto-connect %s', async (_l, over) => {
    const f = fixture(over);
    const stop = startRoot(f.deps);
    f.finishRestore();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.log).not.toContain('connect');
    stop();
  });

  it('a failed restore still ends hydration and carries on', async () => {
    const f = fixture({ hydrateStores: () => Promise.reject(new Error('store file unreadable')), signed: false });
    const stop = startRoot(f.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.log).toEqual(['poll', 'hydrated', 'theme', 'update', 'connect']);
    stop();
  });

  it('checks the account every 30 s and on focus only while signed in; updates every 6 h and throttled on focus', async () => {
    const f = fixture();
    const stop = startRoot(f.deps);
    f.finishRestore();
    await vi.advanceTimersByTimeAsync(0);
    f.log.length = 0;
    await vi.advanceTimersByTimeAsync(ACCOUNT_CHECK_MS * 2);
    expect(f.log).toEqual(['account', 'account']);
    f.signed.value = false;
    await vi.advanceTimersByTimeAsync(ACCOUNT_CHECK_MS);
    f.focus();
    expect(f.log).toEqual(['account', 'account', 'update(throttled)']);
    f.signed.value = true;
    f.focus();
    expect(f.log.slice(-2)).toEqual(['account', 'update(throttled)']);
    f.log.length = 0;
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS - 3 * ACCOUNT_CHECK_MS);
    expect(f.log.filter((l) => l === 'update')).toEqual(['update']);
    stop();
  });

  it('unmounting removes the poll, both timers and the focus handler', async () => {
    const f = fixture();
    const stop = startRoot(f.deps);
    f.finishRestore();
    await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(f.log).toContain('poll stopped');
    f.log.length = 0;
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS);
    expect(f.log).toEqual([]);
    expect(f.focusHandlers.size).toBe(0);
  });

  it('unmounting before the restore ends starts nothing afterwards', async () => {
    const f = fixture();
    const stop = startRoot(f.deps);
    stop();
    f.finishRestore();
    await vi.advanceTimersByTimeAsync(ACCOUNT_CHECK_MS);
    expect(f.log).toEqual(['poll', 'hydrate', 'poll stopped', 'hydrated']);
  });
});
