// The diagnostics run: one fixed list of checks, each asked of the host in turn.

export type CheckStatus = 'ok' | 'fail' | 'na';

export interface DiagnosticCheck {
  id: string;
  title: string;
  status: CheckStatus;
  detail: string;
  /** Empty when there is nothing to advise. */
  advice: string;
}

export interface DiagnosticsResult {
  checks: DiagnosticCheck[];
  /** Already masked; null when the core has reported no error. */
  lastCoreError: string | null;
  /** Already masked, oldest first. */
  coreLog: string[];
}

export const STATUS_SYMBOLS: Readonly<Record<CheckStatus, string>> = { ok: '✓', fail: '✗', na: '—' };

const PROBE_ERROR_TEXTS: Readonly<Record<string, string>> = {
  timeout: 'таймаут',
  refused: 'отказ в соединении',
  connect: 'не удалось соединиться',
  dns: 'имя не разрешается',
};

/** The user's words for the error word of a failed probe. */
export function probeErrorText(word: string | null | undefined): string {
  return (word && Object.hasOwn(PROBE_ERROR_TEXTS, word) ? PROBE_ERROR_TEXTS[word] : undefined) ?? 'сеть недоступна';
}
