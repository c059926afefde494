import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateEvent, UpdateHandle } from '$lib/host';
import { createUpdateFlow, percentOf } from './flow';
import { type UpdateState, freshUpdateState } from './state.svelte';
import { TEST_RELEASE as HANDLE, scriptedUpdater } from './testing';

/** The flow with a fake updater whose install reports the given events. */
function fixture(options: { found?: UpdateHandle | null } = {}) {
  const state: UpdateState = freshUpdateState();
  const log: string[] = [];
  let events: UpdateEvent[] = [];
  let installFailure: Error | null = null;
  const { updater, checks } = scriptedUpdater(options.found ?? null, async (_handle, onEvent) => {
    log.push('download');
    for (const e of events) onEvent(e);
    if (installFailure) throw installFailure;
  });
  const flow = createUpdateFlow({
    state,
    updater,
    disconnect: async () => {
      log.push('disconnect');
      throw new Error('no core');
    },
    restart: async () => log.push('restart'),
  });
  return {
    state,
    flow,
    updater,
    checks,
    log,
    setEvents: (e: UpdateEvent[]) => (events = e),
    failInstall: (e: Error) => (installFailure = e),
  };
}

beforeEach(() => vi.useFakeTimers({ now: new Date('2026-12-15T10:00:00Z') }));
afterEach(() => vi.useRealTimers());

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
