// The core the program ships, as the settings page names it: what the core itself answers, so
// the page can never name a version other than the one that runs.
import { getCoreVersion } from '$lib/host';

/** Shown until the host answers, and when the core cannot be asked. */
export const CORE_VERSION_UNKNOWN = 'sing-box (версия неизвестна)';

// "sing-box version 1.13.19", possibly followed by a note; the name and the number are kept.
const VERSION_LINE = /^\s*(?!version\b)(\S{1,40})\s+(?:version\s+)?v?(\d+(?:\.\d+)+(?:-[0-9A-Za-z.]+)?)/i;

/** The core's version line as the page shows it, e.g. "sing-box 1.13.19". */
export function coreVersionLabel(line: unknown): string {
  if (typeof line !== 'string') return CORE_VERSION_UNKNOWN;
  const m = VERSION_LINE.exec(line);
  return m ? `${m[1]} ${m[2]}` : CORE_VERSION_UNKNOWN;
}

/** Asks the host for the core's version; a core that cannot be run reads as unknown. */
export async function loadCoreVersion(ask: () => Promise<unknown> = getCoreVersion): Promise<string> {
  try {
    return coreVersionLabel(await ask());
  } catch {
    return CORE_VERSION_UNKNOWN;
  }
}
