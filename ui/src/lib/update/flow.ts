// When the client asks for a newer version and how it installs one. The shell's updater does
// the network, signature and file work; this decides when, and what the banner shows.
import type { UpdateEvent, UpdateHandle, Updater } from '$lib/host';
import type { UpdateInfo, UpdateState } from './state.svelte';

export const UPDATE_FOCUS_GAP_MS = 3_600_000;

export interface UpdateFlowDeps {
  state: UpdateState;
  /** The host's updater; the preview host's never finds an update. */
  updater: Updater;
  /** The host's `disconnect`; its outcome does not matter here. */
  disconnect(): Promise<unknown>;
  /** The process facility's restart. */
  restart(): Promise<unknown>;
  now?(): number;
}

export interface UpdateFlow {
  checkForUpdate(): Promise<UpdateInfo | null>;
  /** A check unless an update is known or one started less than `gapMs` ago. */
  maybeCheck(gapMs?: number): void;
  installUpdate(onProgress: (received: number, total: number | null) => void): Promise<void>;
  /** The banner's button: install with progress, or show why it failed. */
  install(): Promise<void>;
  /** The banner's "Позже". */
  dismiss(): void;
}

export function percentOf(received: number, total: number | null): number | null {
  return total !== null && total > 0 ? Math.round((received * 100) / total) : null;
}

function messageOf(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  return String(err);
}

export function createUpdateFlow(deps: UpdateFlowDeps): UpdateFlow {
  const now = deps.now ?? (() => Date.now());
  const { state } = deps;
  let pendingUpdate: UpdateHandle | null = null;

  async function checkForUpdate(): Promise<UpdateInfo | null> {
    try {
      const found = await deps.updater.check();
      if (!found) return null;
      pendingUpdate = found;
      return { version: found.version, notes: found.notes ?? '' };
    } catch {
      // A failed check is silent; the next trigger asks again.
      return null;
    }
  }

  function maybeCheck(gapMs = 0): void {
    if (state.info) return;
    if (gapMs > 0 && now() - state.lastCheckAt < gapMs) return;
    state.lastCheckAt = now();
    void checkForUpdate().then((info) => {
      if (info) state.info = info;
    });
  }

  async function installUpdate(onProgress: (received: number, total: number | null) => void): Promise<void> {
    const handle = pendingUpdate;
    if (!handle) return;
    await deps.disconnect().catch(() => undefined);
    let received = 0;
    let total: number | null = null;
    await deps.updater.downloadAndInstall(handle, (e: UpdateEvent) => {
      if (e.event === 'Started') total = e.data.contentLength ?? null;
      else if (e.event === 'Progress') {
        received += e.data.chunkLength;
        onProgress(received, total);
      } else onProgress(received, total);
    });
    await deps.restart();
  }

  async function install(): Promise<void> {
    if (state.installing) return;
    state.installing = true;
    state.error = null;
    state.percent = null;
    try {
      await installUpdate((received, total) => {
        state.percent = percentOf(received, total);
      });
    } catch (err) {
      state.error = messageOf(err);
      state.installing = false;
    }
  }

  return {
    checkForUpdate,
    maybeCheck,
    installUpdate,
    install,
    dismiss: () => {
      state.dismissed = true;
    },
  };
}
