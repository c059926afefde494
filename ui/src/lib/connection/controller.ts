// The connection controller: the one road to starting and stopping the tunnel.
// Host, clock, configuration builder and stores are handed in, so every branch can be stepped
// under fake timers; in preview mode the host handed in is the simulated one.

import { type Clock, type ConnectionStats, type HostCommands, type HostStatus, systemClock, zeroStats } from '$lib/host';
import { isDottedIpv4 } from '$lib/config';
import type { ConnectionState } from '$lib/state';
import {
  RECONNECT_FAILED_MESSAGE,
  STATUS_POLL_MS,
  failureText,
  onHostStatus,
  reconnectDelay,
  toggleAction,
} from './decisions';

export interface ProfileLike {
  id: string;
  [member: string]: unknown;
}

/** The host commands the controller sends. */
export interface ControllerHost {
  connect(configJson: string, resetDiagnostics: boolean): Promise<unknown>;
  disconnect(): Promise<unknown>;
  getStatus(): Promise<HostStatus>;
  getStats(): Promise<ConnectionStats>;
  forceStopCore(): Promise<unknown>;
  resolveHost: HostCommands['resolveHost'];
}

export interface ControllerStores {
  connection: { state: ConnectionState; stats: ConnectionStats; errorMessage: string | null };
  profiles: { active: ProfileLike | null };
  navigation: { currentPage: string };
}

export type ResolvedHosts = Record<string, string>;

export interface ControllerDeps {
  host: ControllerHost;
  stores: ControllerStores;
  /** Builds the configuration text for the active Profile; fails with an error. */
  renderConfigJson(resolved: ResolvedHosts): string | Promise<string>;
  /** The server of a Profile; nothing when its text does not parse. */
  serverEndpointOf(profile: ProfileLike): { host: string; port: number } | null | undefined;
  persistStores(): Promise<void>;
  clock?: Clock;
}

export interface ConnectionController {
  resolveActiveHost(): Promise<ResolvedHosts>;
  doConnect(): Promise<void>;
  doDisconnect(): Promise<void>;
  maybeAutoReconnect(): Promise<void>;
  toggleConnection(): Promise<void>;
  forceStopAndRetry(): Promise<void>;
  switchLocation(profile: ProfileLike): Promise<void>;
  /** Starts the status poll; the returned function stops it. */
  startStatusPoll(): () => void;
  /** Read-only view of the two flags, for tests and diagnostics. */
  flags(): { userStopped: boolean; reconnectRunning: boolean; forceStopRunning: boolean };
}

export function createConnectionController(deps: ControllerDeps): ConnectionController {
  const clock = deps.clock ?? systemClock;
  const { connection, profiles, navigation } = deps.stores;

  let userStopped = false;
  // The token of the reconnection loop allowed to act; null while none runs. A disconnect drops
  // it, which ends a sleeping loop even when a later connect has cleared `userStopped`.
  let activeLoop: object | null = null;
  let forceStopRunning = false;
  // A location switch is ending the core: the poll's answers are not a lost tunnel.
  let switchStopping = false;

  const sleep = (ms: number) => new Promise<void>((resolve) => clock.setTimeout(resolve, ms));

  async function resolveActiveHost(): Promise<ResolvedHosts> {
    const active = profiles.active;
    if (!active) return {};
    let endpoint: { host: string; port: number } | null | undefined;
    try {
      endpoint = deps.serverEndpointOf(active);
    } catch {
      endpoint = null;
    }
    if (!endpoint || !endpoint.host || isDottedIpv4(endpoint.host)) return {};
    let answer: string | null = null;
    try {
      answer = await deps.host.resolveHost(endpoint.host);
    } catch {
      answer = null;
    }
    return typeof answer === 'string' && answer.length > 0 ? { [endpoint.host]: answer } : {};
  }

  async function startCore(resetDiagnostics: boolean): Promise<void> {
    const resolved = await resolveActiveHost();
    const configJson = await deps.renderConfigJson(resolved);
    await deps.host.connect(configJson, resetDiagnostics);
  }

  async function doConnect(): Promise<void> {
    if (!profiles.active) return;
    userStopped = false;
    connection.state = 'connecting';
    connection.errorMessage = null;
    try {
      await startCore(true);
      connection.state = 'connected';
    } catch (err) {
      connection.state = 'error';
      connection.errorMessage = failureText(err);
    }
  }

  // A stopped tunnel carries nothing: its figures go to zero with the state, not a poll later.
  function settleStopped(): void {
    connection.state = 'disconnected';
    connection.stats = zeroStats();
  }

  async function doDisconnect(): Promise<void> {
    userStopped = true;
    activeLoop = null;
    connection.state = 'disconnecting';
    try {
      await deps.host.disconnect();
      settleStopped();
    } catch (err) {
      connection.state = 'error';
      connection.errorMessage = failureText(err);
    }
  }

  async function maybeAutoReconnect(): Promise<void> {
    if (userStopped || activeLoop !== null || !profiles.active) return;
    const token = {};
    activeLoop = token;
    connection.state = 'reconnecting';
    connection.errorMessage = null;
    const cancelled = () => userStopped || activeLoop !== token;
    const leave = () => {
      if (activeLoop === token) activeLoop = null;
    };

    for (let attempt = 0; ; attempt++) {
      const delay = reconnectDelay(attempt);
      if (delay === null) break;
      if (cancelled()) return leave();
      await sleep(delay);
      if (cancelled()) return leave();
      try {
        await deps.host.disconnect();
      } catch {
        // A failed stop of a half-dead core must not keep the next attempt from running.
      }
      if (cancelled()) return leave();
      try {
        await startCore(false);
      } catch {
        continue;
      }
      if (cancelled()) {
        // The user stopped the tunnel while this attempt was starting a core: do not leave it running.
        if (userStopped) await deps.host.disconnect().catch(() => undefined);
        return leave();
      }
      connection.state = 'connected';
      return leave();
    }
    if (cancelled()) return leave();
    activeLoop = null;
    connection.state = 'error';
    connection.errorMessage = RECONNECT_FAILED_MESSAGE;
  }

  async function toggleConnection(): Promise<void> {
    switch (toggleAction(connection.state, profiles.active !== null && profiles.active !== undefined)) {
      case 'open-locations':
        navigation.currentPage = 'servers';
        return;
      case 'connect':
        return doConnect();
      case 'disconnect':
        return doDisconnect();
      default:
        return;
    }
  }

  async function forceStopAndRetry(): Promise<void> {
    if (forceStopRunning) return;
    forceStopRunning = true;
    try {
      try {
        await deps.host.forceStopCore();
      } catch {
        return;
      }
      connection.state = 'disconnected';
      connection.errorMessage = null;
      if (profiles.active) await doConnect();
    } finally {
      forceStopRunning = false;
    }
  }

  async function switchLocation(profile: ProfileLike): Promise<void> {
    if (profiles.active && profiles.active.id === profile.id) return;
    const wasConnected = connection.state === 'connected';
    if (wasConnected) {
      // The state stays "connected" while the core is ended, which takes seconds: the poll sees
      // the host stopped meanwhile, and a reconnection it started would race the connect below.
      switchStopping = true;
      try {
        await deps.host.disconnect();
      } catch {
        // The connect below replaces whatever core is left.
      } finally {
        switchStopping = false;
      }
      settleStopped();
    }
    profiles.active = profile;
    try {
      await deps.persistStores();
    } catch {
      // The choice stays in effect for this run even when it could not be written.
    }
    if (wasConnected) await doConnect();
  }

  function applyStatus(status: HostStatus): void {
    if (switchStopping) return;
    const action = onHostStatus(connection.state, status, connection.stats.tunnelHealthy);
    if (action.kind === 'reconnect') void maybeAutoReconnect();
    else if (action.kind === 'set') connection.state = action.state;
  }

  function startStatusPoll(): () => void {
    const tick = () => {
      deps.host.getStatus().then(applyStatus, () => undefined);
      deps.host.getStats().then(
        (stats) => {
          connection.stats = stats;
        },
        () => undefined,
      );
    };
    const handle = clock.setInterval(tick, STATUS_POLL_MS);
    return () => {
      clock.clearInterval(handle);
    };
  }

  return {
    resolveActiveHost,
    doConnect,
    doDisconnect,
    maybeAutoReconnect,
    toggleConnection,
    forceStopAndRetry,
    switchLocation,
    startStatusPoll,
    flags: () => ({ userStopped, reconnectRunning: activeLoop !== null, forceStopRunning }),
  };
}
