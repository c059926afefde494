// The diagnostics report: checks asked of the host, masked core output, and the report text.
export { type CheckStatus, type DiagnosticCheck, type DiagnosticsResult, STATUS_SYMBOLS, probeErrorText } from './checks';
export { ADDRESS_PLACEHOLDER, redactAddresses } from './redact';
export { formatDiagnosticsReport } from './report';
export {
  PREVIEW_RESULT,
  runDiagnostics,
  type DiagnosticsEnv,
  type DiagnosticsHost,
  type DiagnosticsInput,
} from './run';
