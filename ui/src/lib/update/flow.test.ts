import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateEvent, UpdateHandle, Updater } from '$lib/host';
import { type StartupDeps, startRoot } from '$lib/connection/startup';
import { UPDATE_CHECK_MS, UPDATE_FOCUS_GAP_MS, createUpdateFlow, percentOf } from './flow';
import { type UpdateState, freshUpdateState } from './state.svelte';

const HANDLE: UpdateHandle = {
  rid: 1,
  currentVersion: '1.8.0',
  version: '1.9.0',
  date: '2026-12-01T00:00:00Z',
  notes: 'Исправления',
  rawJson: {},
};

/** The flow started by the root the way the application starts it, with a fake updater. */
function fixture(options: { found?: UpdateHandle | null; inside?: boolean } = {}) {
  const state: UpdateState = freshUpdateState();
  const checks: number[] = [];
  const log: string[] = [];
  let events: UpdateEvent[] = [];
  let installFailure: Error | null = null;
  const updater: Updater = {
    check: vi.fn(async () => {
      checks.push(Date.now());
      return options.found === undefined ? null : options.found;
    }),
    downloadAndInstall: vi.fn(async (_handle, onEvent) => {
      log.push('download');
      for (const e of events) onEvent(e);
      if (installFailure) throw installFailure;
    }),
  };
  const flow = createUpdateFlow({
    state,
    insideShell: () => options.inside ?? true,
    updater,
    disconnect: async () => {
      log.push('disconnect');
      throw new Error('no core');
    },
    restart: async () => log.push('restart'),
  });
  const focus = new Set<() => void>();
  const deps: StartupDeps = {
    hydrateStores: async () => undefined,
    endHydration: () => undefined,
    applyTheme: () => undefined,
    checkForUpdate: ({ throttled }) => flow.maybeCheck(throttled ? UPDATE_FOCUS_GAP_MS : 0),
    insideShell: () => options.inside ?? true,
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
  return {
    state,
    flow,
    updater,
    checks,
    log,
    start: () => startRoot(deps),
    focus: () => focus.forEach((h) => h()),
    setEvents: (e: UpdateEvent[]) => (events = e),
    failInstall: (e: Error) => (installFailure = e),
  };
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

  it('outside the shell nothing is asked', async () => {
    const f = fixture({ inside: false, found: HANDLE });
    const stop = f.start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_MS);
    f.focus();
    expect(f.checks).toHaveLength(0);
    expect(f.state.info).toBeNull();
    stop();
  });
});

describe('installing', () => {
  async function found() {
    const f = fixture({ found: HANDLE });
    f.flow.maybeCheck();
    await vi.advanceTimersByTimeAsync(0);
    return f;
  }

  it('without a known size the banner has no percentage; with one the percentages rise', async () => {
    const unsized = await found();
    const seen: (number | null)[] = [];
    unsized.setEvents([
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 500 } },
      { event: 'Progress', data: { chunkLength: 500 } },
      { event: 'Finished' },
    ]);
    await unsized.flow.installUpdate((r, t) => seen.push(percentOf(r, t)));
    expect(seen).toEqual([null, null, null]);

    const sized = await found();
    const percents: (number | null)[] = [];
    sized.setEvents([
      { event: 'Started', data: { contentLength: 3000 } },
      { event: 'Progress', data: { chunkLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 1000 } },
      { event: 'Finished' },
    ]);
    await sized.flow.installUpdate((r, t) => percents.push(percentOf(r, t)));
    expect(percents).toEqual([33, 67, 100, 100]);
    // The core is stopped first (its failure does not matter), the restart comes last.
    expect(sized.log).toEqual(['disconnect', 'download', 'restart']);
  });

  it('the banner button shows the failure, and the user can try again', async () => {
    const f = await found();
    f.setEvents([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Progress', data: { chunkLength: 4 } }]);
    f.failInstall(new Error('подпись пакета не сходится: файл повреждён или подменён'));
    await f.flow.install();
    expect(f.state.installing).toBe(false);
    expect(f.state.error).toBe('подпись пакета не сходится: файл повреждён или подменён');
    expect(f.log).not.toContain('restart');
    f.failInstall(null as unknown as Error);
    await f.flow.install();
    expect(f.state.error).toBeNull();
    expect(f.log.at(-1)).toBe('restart');
  });

  it('a second press while installing does nothing; without a found update nothing runs', async () => {
    const f = await found();
    const first = f.flow.install();
    await f.flow.install();
    await first;
    expect(f.log.filter((l) => l === 'download')).toHaveLength(1);

    const none = fixture();
    await none.flow.installUpdate(() => undefined);
    expect(none.log).toEqual([]);
  });
});
