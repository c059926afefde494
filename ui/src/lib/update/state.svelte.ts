// The update flow's state, read by the banner and by the diagnostics report (the newer
// version). Nothing here is persisted: a dismissed update is offered again at the next start.

/** What a successful check reports to the screens. */
export interface UpdateInfo {
  version: string;
  /** The release notes; empty when there are none. */
  notes: string;
}

export interface UpdateState {
  /** The newer version found since start, or null. */
  info: UpdateInfo | null;
  /** When the last check was started (clock milliseconds; 0 before the first). */
  lastCheckAt: number;
  /** The banner was closed with "Позже" in this run. */
  dismissed: boolean;
  installing: boolean;
  /** Whole percent received, or null while the size is unknown. */
  percent: number | null;
  /** The message of the last failed install, or null. */
  error: string | null;
}

export function freshUpdateState(): UpdateState {
  return { info: null, lastCheckAt: 0, dismissed: false, installing: false, percent: null, error: null };
}

export const update: UpdateState = $state(freshUpdateState());

/** The newer version for the diagnostics report, or null when none is known. */
export function newerVersion(state: UpdateState = update): string | null {
  return state.info?.version ?? null;
}
