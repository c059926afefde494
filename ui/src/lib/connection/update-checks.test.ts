// The update checks as the root starts them: at start-up, every six hours, on focus at most
// once an hour, and none once an update is known.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type UpdateHandle, type Updater, updater as hostUpdater } from '$lib/host';
import { UPDATE_FOCUS_GAP_MS, createUpdateFlow, freshUpdateState } from '$lib/update';
import { TEST_RELEASE as HANDLE, scriptedUpdater } from '$lib/update/testing';
import { type StartupDeps, UPDATE_CHECK_MS, startRoot } from './startup';

function fixture(options: { found?: UpdateHandle | null; updater?: Updater } = {}) {
  const state = freshUpdateState();
  const scripted = scriptedUpdater(options.found ?? null);
  const updater = options.updater ?? scripted.updater;
  const { checks } = scripted;
  const flow = createUpdateFlow({
    state,
    updater,
    disconnect: async () => null,
    restart: async () => undefined,
  });
  const focus = new Set<() => void>();
  const deps: StartupDeps = {
    hydrateStores: async () => undefined,
    endHydration: () => undefined,
    applyTheme: () => undefined,
    checkForUpdate: ({ throttled }) => flow.maybeCheck(throttled ? UPDATE_FOCUS_GAP_MS : 0),
    autoConnectEnabled: () => false,
    hasActiveProfile: () => false,
    doConnect: async () => undefined,
    signedIn: () => false,
    startStatusPoll: () => () => undefined,
    onWindowFocus: (h) => {
      focus.add(h);
      return () => focus.delete(h);
    },
  };
  return { state, updater, checks, start: () => startRoot(deps), focus: () => focus.forEach((h) => h()) };
}

beforeEach(() => vi.useFakeTimers({ now: new Date('2026-12-15T10:00:00Z') }));
afterEach(() => vi.useRealTimers());

describe('when the client asks', () => {
  it('checks at start-up; two focus events within an hour start one check', async () => {
    const f = fixture();
    const stop = f.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(UPDATE_FOCUS_GAP_MS - 1);
    f.focus();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(f.checks).toHaveLength(1);
    f.focus();
    expect(f.checks).toHaveLength(2);
    f.focus();
    await vi.advanceTimersByTimeAsync(UPDATE_FOCUS_GAP_MS - 1);
    f.focus();
    expect(f.checks).toHaveLength(2);
    stop();
  });

  it('the six-hour timer checks regardless of focus checks', async () => {
    const f = fixture();
    const stop = f.start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS - 60_000);
    f.focus(); // one minute before the timer
    expect(f.checks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(f.checks).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS);
    expect(f.checks).toHaveLength(4);
    stop();
  });

  it('asks no more once an update is known, and keeps it', async () => {
    const f = fixture({ found: HANDLE });
    const stop = f.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.state.info).toEqual({ version: '1.9.0', notes: 'Исправления' });
    f.focus();
    await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_MS);
    f.focus();
    expect(f.checks).toHaveLength(1);
    expect(f.state.info?.version).toBe('1.9.0');
    stop();
  });

  it('a failed check is silent and the next trigger asks again', async () => {
    const f = fixture();
    vi.mocked(f.updater.check).mockRejectedValueOnce(new Error('сервер обновлений недоступен'));
    const stop = f.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.state.info).toBeNull();
    await vi.advanceTimersByTimeAsync(UPDATE_FOCUS_GAP_MS);
    f.focus();
    expect(f.updater.check).toHaveBeenCalledTimes(2);
    stop();
  });

  it('through the host seam: preview mode finds nothing; a shell that has appeared is asked', async () => {
    const f = fixture({ updater: hostUpdater });
    const stop = f.start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS);
    f.focus();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.state.info).toBeNull();

    const asked: string[] = [];
    const bridge = { invoke: async (name: string) => (asked.push(name), name === 'updater.check' ? HANDLE : null) };
    (window as { __veyra?: unknown }).__veyra = bridge;
    try {
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS);
      expect(asked).toEqual(['updater.check']);
      expect(f.state.info).toEqual({ version: '1.9.0', notes: 'Исправления' });
    } finally {
      delete (window as { __veyra?: unknown }).__veyra;
      stop();
    }
  });
});

