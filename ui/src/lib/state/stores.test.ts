import { afterEach, describe, expect, it, vi } from 'vitest';
import { account, theme, UNKNOWN_SUBSCRIPTION } from './stores.svelte';

describe('theme store', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ] as const)('choice %s with platform dark=%s resolves to %s and marks the root', (choice, prefersDark, want) => {
    vi.stubGlobal(
      'matchMedia',
      (q: string) => ({ matches: prefersDark && q.includes('dark'), media: q }) as MediaQueryList,
    );
    theme.choice = choice === 'light' ? 'dark' : 'light';
    document.documentElement.classList.add(want === 'dark' ? 'light' : 'dark');
    theme.setChoice(choice);
    expect(theme.resolved).toBe(want);
    expect(document.documentElement.classList.contains(want)).toBe(true);
    expect(document.documentElement.classList.contains(want === 'dark' ? 'light' : 'dark')).toBe(false);
  });
});

describe('account store', () => {
  it('derives active devices and subscription flags, and reset clears everything', () => {
    account.devices = [
      { device_id: 'a', name: 'A', status: 'active', registered_at: '2025-01-01' },
      { device_id: 'b', name: 'B', status: 'revoked', registered_at: '2025-01-02' },
    ];
    account.subscription = { status: 'expired', daysLeft: 0 };
    account.checkedAt = 5;
    account.loading = true;
    account.stale = true;
    expect(account.activeDevices.map((d) => d.device_id)).toEqual(['a']);
    expect([account.lapsed, account.endingSoon]).toEqual([true, false]);
    account.subscription = { status: 'expiring', daysLeft: 3 };
    expect([account.lapsed, account.endingSoon]).toEqual([false, true]);

    account.reset();
    expect(account.devices).toBeNull();
    expect(account.activeDevices).toEqual([]);
    expect([account.checkedAt, account.loading, account.stale]).toEqual([null, false, false]);
    expect(account.subscription).toEqual(UNKNOWN_SUBSCRIPTION);
  });
});
