// The connection controller: the one road to starting and stopping the tunnel.
// Host, clock, configuration builder and stores are handed in, so every branch can be stepped
// under fake timers without a host.

import {
  type ConnectionState,
  type HostStatus,
  PREVIEW_CONNECT_MS,
  PREVIEW_DISCONNECT_MS,
  RECONNECT_FAILED_MESSAGE,
  STATUS_POLL_MS,
  failureText,
  isDottedIPv4,
  onHostStatus,
  reconnectDelay,
  simulatedFigures,
  toggleAction,
  zeroStats,
} from './decisions';

export interface Stats {
  uploadBps: number;
  downloadBps: number;
  sessionSeconds: number;
  pingMs: number;
  tunnelHealthy: boolean;
}

export interface ProfileLike {
  id: string;
  [member: string]: unknown;
}

export interface ControllerHost {
  connect(configJson: string, resetDiagnostics: boolean): Promise<unknown>;
  disconnect(): Promise<unknown>;
  getStatus(): Promise<HostStatus>;
  getStats(): Promise<Stats>;
  forceStopCore(): Promise<unknown>;
  resolveHost(host: string): Promise<string | null>;
}

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/** Timers looked up at call time, so fake timers installed after start-up still apply. */
export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

export interface ControllerStores {
  connection: { state: ConnectionState; stats: Stats; errorMessage: string | null };
  profiles: { active: ProfileLike | null };
  navigation: { currentPage: string };
}

export type ResolvedHosts = Record<string, string>;

export interface ControllerDeps {
  host: ControllerHost;
  stores: ControllerStores;
  insideShell(): boolean;
  /** Builds the configuration text for the active Profile; fails with an error. */
  renderConfigJson(resolved: ResolvedHosts): string | Promise<string>;
  /** The server of a Profile; nothing when its text does not parse. */
  serverEndpointOf(profile: ProfileLike): { host: string; port: number } | null | undefined;
  persistStores(): Promise<void>;
  clock?: Clock;
  random?: () => number;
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
  const random = deps.random ?? Math.random;
  const { connection, profiles, navigation } = deps.stores;

  let userStopped = false;
  // The token of the reconnection loop allowed to act; null while none runs. A disconnect drops
  // it, which ends a sleeping loop even when a later connect has cleared `userStopped`.
  let activeLoop: object | null = null;
  let forceStopRunning = false;
  // When the simulated tunnel came up (preview mode); null while it is not up.
  let previewConnectedAt: number | null = null;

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
    if (!endpoint || !endpoint.host || isDottedIPv4(endpoint.host)) return {};
    if (!deps.insideShell()) return {};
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
    if (!deps.insideShell()) return;
    try {
      await startCore(true);
      connection.state = 'connected';
    } catch (err) {
      connection.state = 'error';
      connection.errorMessage = failureText(err);
    }
  }

  async function doDisconnect(): Promise<void> {
    userStopped = true;
    activeLoop = null;
    connection.state = 'disconnecting';
    if (!deps.insideShell()) return;
    try {
      await deps.host.disconnect();
      connection.state = 'disconnected';
    } catch (err) {
      connection.state = 'error';
      connection.errorMessage = failureText(err);
    }
  }

  async function maybeAutoReconnect(): Promise<void> {
    if (userStopped || activeLoop !== null || !profiles.active || !deps.insideShell()) return;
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
    if (wasConnected && deps.insideShell()) {
      try {
        await deps.host.disconnect();
      } catch {
        // The connect below replaces whatever core is left.
      }
      connection.state = 'disconnected';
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
    const action = onHostStatus(connection.state, status, connection.stats.tunnelHealthy);
    if (action.kind === 'reconnect') void maybeAutoReconnect();
    else if (action.kind === 'set') connection.state = action.state;
  }

  function previewTick(pending: Set<unknown>): void {
    const state = connection.state;
    if (state === 'connecting') {
      const h = clock.setTimeout(() => {
        pending.delete(h);
        if (connection.state !== 'connecting') return;
        connection.state = 'connected';
        previewConnectedAt = clock.now();
      }, PREVIEW_CONNECT_MS);
      pending.add(h);
    } else if (state === 'disconnecting') {
      const h = clock.setTimeout(() => {
        pending.delete(h);
        if (connection.state !== 'disconnecting') return;
        connection.state = 'disconnected';
        connection.stats = zeroStats();
        previewConnectedAt = null;
      }, PREVIEW_DISCONNECT_MS);
      pending.add(h);
    } else if (state === 'connected' && previewConnectedAt !== null) {
      connection.stats = simulatedFigures(previewConnectedAt, clock.now(), random);
    }
  }

  function startStatusPoll(): () => void {
    const pending = new Set<unknown>();
    const tick = () => {
      if (!deps.insideShell()) return previewTick(pending);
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
      for (const h of pending) clock.clearTimeout(h);
      pending.clear();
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
