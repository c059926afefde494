// The support page's two actions: a diagnostics run, and the forced stop of a hung core
// followed by a fresh run. Each is guarded by its own running mark in the page's view state.
import type { DiagnosticsResult } from './checks';
import type { DiagnosticsInput, ProfileLike } from './run';

export interface SupportView {
  /** The last run's result; null until one has succeeded. */
  report: DiagnosticsResult | null;
  checking: boolean;
  /** Processes the last forced stop ended; null before one, or after one that failed. */
  stopCount: number | null;
  stopping: boolean;
}

export interface SupportDeps {
  /** This program's version. */
  version: string;
  /** The newer version the update check knows of, or null; may fail. */
  newerVersion(): Promise<string | null>;
  activeProfile(): ProfileLike | null;
  runDiagnostics(input: DiagnosticsInput): Promise<DiagnosticsResult>;
  forceStopCore(): Promise<number>;
}

export function emptySupportView(): SupportView {
  return { report: null, checking: false, stopCount: null, stopping: false };
}

export async function runChecks(view: SupportView, deps: SupportDeps): Promise<void> {
  if (view.checking) return;
  view.checking = true;
  try {
    let newerVersion: string | null = null;
    try {
      newerVersion = await deps.newerVersion();
    } catch {
      newerVersion = null;
    }
    try {
      view.report = await deps.runDiagnostics({ profile: deps.activeProfile(), version: deps.version, newerVersion });
    } catch {
      view.report = null;
    }
  } finally {
    view.checking = false;
  }
}

/** Leaves the connection state alone: this only clears a core that blocks the next start. */
export async function forceStop(view: SupportView, deps: SupportDeps): Promise<void> {
  if (view.stopping) return;
  view.stopping = true;
  view.stopCount = null;
  try {
    let count: number;
    try {
      count = await deps.forceStopCore();
    } catch {
      return;
    }
    view.stopCount = count;
    await runChecks(view, deps);
  } finally {
    view.stopping = false;
  }
}

export function stopOutcomeText(count: number): string {
  return count > 0 ? `Остановлено процессов: ${count}.` : 'Останавливать было нечего — фоновый процесс не запущен.';
}
