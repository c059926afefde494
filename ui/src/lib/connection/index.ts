// The one connection controller of the running front end, bound to the stores and the host.
import { commands, isInsideShell, systemClock } from '$lib/host';
import { RETURN_CHECK_TAG, renderConfigJson } from '$lib/config';
import { serverEndpointOf } from '$lib/links';
import { groupTitle, locationKey } from '$lib/places/groups';
import { connection, navigation, persistStores, profiles, settings } from '$lib/state';
import type { Profile } from '$lib/state';
import { type ControllerHost, type FailoverDeps, type ProfileLike, createConnectionController } from './controller';
import { journalLine } from './failover';
import { failover } from './failover-state.svelte';
import { type ReturnWatch, startReturnWatch } from './return-check';

export * from './decisions';
export * from './trust';
export * from './failover';
export * from './return-check';
export { failover } from './failover-state.svelte';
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

const asProfile = (p: ProfileLike) => p as Profile;

let returnWatch: ReturnWatch | null = null;

const failoverDeps: FailoverDeps = {
  enabled: () => settings.failover,
  // The user's own locations: the quick ones are public nodes the user picks knowingly.
  locations: () => profiles.imported,
  candidate: (p) => {
    const profile = asProfile(p);
    const delay = failover.delays[locationKey(profile)] ?? failover.delays[profile.id] ?? null;
    return { id: profile.id, country: profile.country, kind: profile.kind, delayMs: delay };
  },
  // The city where there is one: «Переключено на Франкфурт» reads as the user thinks of it.
  named: (p) => ({ name: asProfile(p).city?.trim() || groupTitle(asProfile(p), profiles.imported), kind: asProfile(p).kind }),
  blocked: (p, seen) => {
    failover.blocked = { ...failover.blocked, [p.id]: seen };
  },
  working: (p) => {
    if (!(p.id in failover.blocked)) return;
    const { [p.id]: _gone, ...rest } = failover.blocked;
    failover.blocked = rest;
  },
  moved: (from, to, notice) => {
    // A second move keeps the first choice: the user chose that one, not the stop-gap.
    failover.chosen ??= asProfile(from);
    if (failover.chosen.id === to.id) failover.chosen = null;
    failover.notice = notice;
    returnWatch?.moved();
  },
  note: (line) => failover.note(line),
};

export const controller = createConnectionController({
  host: hostCommands,
  stores: { connection, profiles, navigation },
  // A stand-in carries the user's own location beside it, for its tests: the one chosen before
  // any move, or, while a search tries candidates, the one it left.
  renderConfigJson: (resolved, searchingFrom) => renderConfigJson(resolved, failover.chosen ?? (searchingFrom ? asProfile(searchingFrom) : null)),
  serverEndpointOf: (p) => serverEndpointOf(p as Profile),
  persistStores,
  failover: failoverDeps,
  block: (hold) => commands.setBlock(hold, settings.lockdown),
});

/** Tests the user's own location while another stands in for it; the answer stops the tests. */
export function startReturnCheck(): () => void {
  returnWatch?.stop();
  const watch = startReturnWatch({
    clock: systemClock,
    test: () => commands.testOutbound(RETURN_CHECK_TAG),
    away: () => failover.chosen !== null && profiles.active?.id !== failover.chosen.id && connection.state === 'connected',
    seen: (seen) => {
      // The account for the diagnostics report: when the way back opened, not every test.
      if (seen.kind === 'reachable' && failover.returnSeen.kind !== 'reachable' && failover.chosen)
        failover.note(journalLine('back', failoverDeps.named(failover.chosen)));
      failover.tell(seen);
    },
  });
  returnWatch = watch;
  return () => {
    watch.stop();
    if (returnWatch === watch) returnWatch = null;
  };
}

/** The offer on the home screen: back to the location the user chose. */
export async function returnToChosen(): Promise<void> {
  const chosen = failover.chosen;
  failover.forgetMove();
  if (chosen) await controller.switchLocation(chosen);
}

/** The user's auto-connect setting as start-up applies it: preview mode never connects by itself. */
export function autoConnectEnabled(): boolean {
  return isInsideShell() && settings.autoConnect;
}

export const { doConnect, doDisconnect, maybeAutoReconnect, toggleConnection, forceStopAndRetry, switchLocation } = controller;
