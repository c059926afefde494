import { type DiagnosticsResult, STATUS_SYMBOLS } from './checks';

/** The plain-text report the user pastes into a support request. */
export function formatDiagnosticsReport(
  result: DiagnosticsResult,
  version: string,
  now: Date = new Date(),
  moves: readonly { at: number; line: string }[] = [],
): string {
  const lines = [`Veyra — отчёт диагностики (v${version})`, now.toISOString(), ''];
  for (const check of result.checks) {
    lines.push(`${STATUS_SYMBOLS[check.status]} ${check.title}: ${check.detail}`);
    if (check.advice !== '') lines.push(`    → ${check.advice}`);
  }
  if (result.lastCoreError !== null) lines.push('', 'Последняя ошибка ядра:', result.lastCoreError);
  if (result.coreLog.length > 0) lines.push('', 'Журнал ядра:', ...result.coreLog);
  // Which location stopped carrying traffic, what was seen, where the client moved and when.
  if (moves.length > 0) lines.push('', 'Смена локации:', ...moves.map((m) => `${new Date(m.at).toISOString()} ${m.line}`));
  return lines.join('\n');
}
