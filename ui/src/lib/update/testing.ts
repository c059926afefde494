// A scripted updater for the update flow's tests: it answers checks with a set release and
// notes when each check was made.
import { vi } from 'vitest';
import type { UpdateHandle, Updater } from '$lib/host';

export const TEST_RELEASE: UpdateHandle = {
  rid: 1,
  currentVersion: '1.8.0',
  version: '1.9.0',
  date: '2026-12-01T00:00:00Z',
  notes: 'Исправления',
  rawJson: {},
};

export function scriptedUpdater(
  found: UpdateHandle | null = null,
  install: Updater['downloadAndInstall'] = async () => undefined,
): { updater: Updater; checks: number[] } {
  const checks: number[] = [];
  const updater: Updater = {
    check: vi.fn(async () => {
      checks.push(Date.now());
      return found;
    }),
    downloadAndInstall: vi.fn(install),
  };
  return { updater, checks };
}
