// The one connection controller of the running front end, bound to the stores and the host.
import { commands, isInsideShell } from '$lib/host';
import { renderConfigJson } from '$lib/config';
import { serverEndpointOf } from '$lib/links';
import { connection, navigation, persistStores, profiles, settings } from '$lib/state';
import type { Profile } from '$lib/state';
import { type ControllerHost, createConnectionController } from './controller';

export * from './decisions';
export * from './trust';
export { createConnectionController } from './controller';
export type { ConnectionController, ControllerDeps } from './controller';
export type { ConnectionState } from '$lib/state';
export { startRoot } from './startup';

/** A failed host command is reported by its text alone, however the bridge wrapped it. */
function hostText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function viaHost<A extends unknown[], R>(call: (...args: A) => Promise<R>): (...args: A) => Promise<R> {
  return (...args) =>
    call(...args).catch((err: unknown) => {
      throw hostText(err);
    });
}

const hostCommands: ControllerHost = {
  connect: viaHost((configJson: string, resetDiagnostics: boolean) => commands.connect(configJson, resetDiagnostics)),
  disconnect: viaHost(() => commands.disconnect()),
  getStatus: viaHost(() => commands.getStatus()),
  getStats: viaHost(() => commands.getStats()),
  forceStopCore: viaHost(() => commands.forceStopCore()),
  resolveHost: viaHost((name: string) => commands.resolveHost(name)),
};

export const controller = createConnectionController({
  host: hostCommands,
  stores: { connection, profiles, navigation },
  renderConfigJson: (resolved) => renderConfigJson(resolved),
  serverEndpointOf: (p) => serverEndpointOf(p as Profile),
  persistStores,
});

/** The user's auto-connect setting as start-up applies it: preview mode never connects by itself. */
export function autoConnectEnabled(): boolean {
  return isInsideShell() && settings.autoConnect;
}

export const { doConnect, doDisconnect, maybeAutoReconnect, toggleConnection, forceStopAndRetry, switchLocation } = controller;
