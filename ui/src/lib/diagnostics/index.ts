// The diagnostics report: checks asked of the host, masked core output, and the report text.
export { type CheckStatus, type DiagnosticCheck, type DiagnosticsResult, STATUS_SYMBOLS, probeErrorText } from './checks';
export { ADDRESS_PLACEHOLDER, redactAddresses } from './redact';
export { formatDiagnosticsReport } from './report';
export {
  previewResult,
  runDiagnostics,
  type DiagnosticsEnv,
  type DiagnosticsHost,
  type DiagnosticsInput,
} from './run';
export { type SupportDeps, type SupportView, emptySupportView, forceStop, runChecks, stopOutcomeText } from './support';

import { backendBaseUrls } from '$lib/api';
import { commands, isInsideShell, platformHints } from '$lib/host';
import { serverEndpointOf } from '$lib/links';
import { APP_VERSION } from '$lib/settings';
import { profiles } from '$lib/state';
import type { Profile } from '$lib/state';
import { type DiagnosticsEnv, previewResult, runDiagnostics as run } from './run';
import type { SupportDeps } from './support';

/** The checks asked of the running host. */
export const hostDiagnosticsEnv: DiagnosticsEnv = {
  host: {
    ...commands,
    rightsAdvice: async () => (await platformHints())?.rightsAdvice ?? null,
  },
  baseUrls: () => backendBaseUrls(),
  serverEndpointOf: (p) => serverEndpointOf(p as Profile),
};

/** The support page's actions, bound to the host and the stores. */
export const supportDeps: SupportDeps = {
  version: APP_VERSION,
  // The root hands in the update check's answer; on its own the page knows of no newer version.
  newerVersion: async () => null,
  activeProfile: () => profiles.active,
  // Preview mode has no host to ask: the report says so and no command is sent.
  runDiagnostics: async (input) => (isInsideShell() ? run(input, hostDiagnosticsEnv) : previewResult()),
  forceStopCore: () => commands.forceStopCore(),
};
