// What the root component starts when it is mounted and removes when it is unmounted.
import { type Clock, systemClock } from '$lib/host';

export const ACCOUNT_CHECK_MS = 30_000;
export const UPDATE_CHECK_MS = 6 * 60 * 60 * 1000;

export interface StartupDeps {
  hydrateStores(): Promise<void>;
  /** Marks the restore as finished, whatever its outcome. */
  endHydration(): void;
  applyTheme(): void;
  /** The update check; `throttled` asks it to skip when it ran within the hour. */
  checkForUpdate?(options: { throttled: boolean }): unknown;
  /** Whether start-up connects by itself when a profile is active. */
  autoConnectEnabled(): boolean;
  hasActiveProfile(): boolean;
  doConnect(): Promise<void>;
  signedIn(): boolean;
  checkAccount?(): unknown;
  startStatusPoll(): () => void;
  /** Starts the tests of the user's own location while another stands in; answers their end. */
  startReturnCheck?(): () => void;
  /** Tells the host whether the block on traffic outside the tunnel is wanted (the lockdown). */
  syncBlock?(): unknown;
  /** Registers a window-focus handler; answers its removal. */
  onWindowFocus(handler: () => void): () => void;
  clock?: Clock;
}

function quietly(run: (() => unknown) | undefined): void {
  if (!run) return;
  try {
    const r = run();
    if (r && typeof (r as Promise<unknown>).catch === 'function') (r as Promise<unknown>).catch(() => undefined);
  } catch {
    // Background work fails silently and tries again at its next turn.
  }
}

/** Runs the start-up order; the answer removes the poll, both timers and the focus handler. */
export function startRoot(deps: StartupDeps): () => void {
  const clock = deps.clock ?? systemClock;
  const cleanups: (() => void)[] = [];
  let stopped = false;

  // The poll starts at mount, without waiting for the restore: a running core shows at once.
  cleanups.push(deps.startStatusPoll());
  if (deps.startReturnCheck) cleanups.push(deps.startReturnCheck());

  const checkAccountIfSignedIn = () => {
    if (deps.signedIn()) quietly(deps.checkAccount);
  };

  void (async () => {
    try {
      await deps.hydrateStores();
    } catch {
      // The stores keep their defaults; the sign-in screen is shown.
    } finally {
      deps.endHydration();
    }
    if (stopped) return;
    quietly(() => deps.applyTheme());
    // Once the settings are known: with the lockdown on, nothing leaves until connected.
    quietly(deps.syncBlock);
    quietly(deps.checkForUpdate && (() => deps.checkForUpdate!({ throttled: false })));
    if (deps.autoConnectEnabled() && deps.hasActiveProfile()) {
      void deps.doConnect().catch(() => undefined);
    }
    checkAccountIfSignedIn();

    const accountTimer = clock.setInterval(checkAccountIfSignedIn, ACCOUNT_CHECK_MS);
    const updateTimer = clock.setInterval(
      () => quietly(deps.checkForUpdate && (() => deps.checkForUpdate!({ throttled: false }))),
      UPDATE_CHECK_MS,
    );
    const removeFocus = deps.onWindowFocus(() => {
      checkAccountIfSignedIn();
      quietly(deps.checkForUpdate && (() => deps.checkForUpdate!({ throttled: true })));
    });
    cleanups.push(
      () => clock.clearInterval(accountTimer),
      () => clock.clearInterval(updateTimer),
      removeFocus,
    );
  })();

  return () => {
    stopped = true;
    for (const c of cleanups.splice(0)) c();
  };
}
