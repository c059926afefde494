import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREVIEW_CONNECT_MS, PREVIEW_DISCONNECT_MS, createPreviewHost, simulatedFigures } from './preview-host';
import { zeroStats } from './types';

describe('simulated figures', () => {
  it('stays within the ranges at both ends of the random source', () => {
    for (const r of [0, 0.999999]) {
      const f = simulatedFigures(10_000, 73_900, () => r);
      expect(f.sessionSeconds).toBe(63);
      expect(f.uploadBps).toBeGreaterThanOrEqual(250000);
      expect(f.uploadBps).toBeLessThan(850000);
      expect(f.downloadBps).toBeGreaterThanOrEqual(1200000);
      expect(f.downloadBps).toBeLessThan(6000000);
      expect(f.pingMs).toBe(r === 0 ? 40 : 69);
      expect(f).toMatchObject({ tunnelHealthy: true, tunnelVerified: true, checkFailure: '' });
    }
  });
});

describe('the simulated core', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const look = async (h: ReturnType<typeof createPreviewHost>) => {
    const figures = await h.getStats();
    return [await h.getStatus(), await h.coreAlive(), figures.sessionSeconds, figures.tunnelVerified];
  };

  it('is down while starting, up with moving figures, and holds its figures while stopping', async () => {
    const h = createPreviewHost({ random: () => 0.5 });
    const started = h.connect('{}', true);
    expect(await look(h)).toEqual(['disconnected', true, 0, false]);
    await vi.advanceTimersByTimeAsync(PREVIEW_CONNECT_MS);
    await started;
    await vi.advanceTimersByTimeAsync(4200);
    expect(await look(h)).toEqual(['connected', true, 4, true]);

    const stopped = h.disconnect();
    await vi.advanceTimersByTimeAsync(PREVIEW_DISCONNECT_MS - 1);
    // The core runs until the stop is done; its figures stand still meanwhile.
    expect(await look(h)).toEqual(['connected', true, 4, true]);
    await vi.advanceTimersByTimeAsync(1);
    await stopped;
    expect(await look(h)).toEqual(['disconnected', false, 0, false]);
    expect(await h.getStats()).toEqual(zeroStats());
  });

  it('a start overtaken by a stop never comes up and never settles', async () => {
    const h = createPreviewHost();
    let settled = false;
    void h.connect('{}', true).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(PREVIEW_CONNECT_MS / 2);
    await Promise.all([h.disconnect(), vi.advanceTimersByTimeAsync(10_000)]);
    expect(settled).toBe(false);
    expect(await h.getStatus()).toBe('disconnected');
  });

  it('a forced stop ends a start or a run at once and reports no process stopped', async () => {
    const h = createPreviewHost();
    void h.connect('{}', true);
    await vi.advanceTimersByTimeAsync(PREVIEW_CONNECT_MS);
    expect(await h.forceStopCore()).toBe(0);
    expect([await h.getStatus(), await h.coreAlive()]).toEqual(['disconnected', false]);
    void h.connect('{}', true);
    expect(await h.forceStopCore()).toBe(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await h.coreAlive()).toBe(false);
  });
});
