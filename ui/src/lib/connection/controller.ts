// The connection controller: the one road to starting and stopping the tunnel.
// Host, clock, configuration builder and stores are handed in, so every branch can be stepped
// under fake timers; in preview mode the host handed in is the simulated one.

import { type Clock, type ConnectionStats, type HostCommands, type HostStatus, systemClock, zeroStats } from '$lib/host';
import { isDottedIpv4 } from '$lib/config';
import type { ConnectionState } from '$lib/state';
import { STATUS_POLL_MS, failureText, onHostStatus, reconnectDelay, reconnectFailedMessage, toggleAction } from './decisions';
import { VERIFY_POLL_MS, beginVerification, stepVerification, untrustedMessage, untrustedReason } from './trust';
import { CANDIDATE_VERIFY_MS, type Candidate, SAME_LOCATION_DELAY_MS, SAME_LOCATION_VERIFY_MS, journalLine, movedNotice, nextSearchStep } from './failover';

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
  /**
   * Builds the configuration text for the active Profile; fails with an error. `searchingFrom`
   * is the location a search for a working one left, while candidates are tried: the one the
   * user may come back to, unless an earlier move already named another.
   */
  renderConfigJson(resolved: ResolvedHosts, searchingFrom?: ProfileLike): string | Promise<string>;
  /** The server of a Profile; nothing when its text does not parse. */
  serverEndpointOf(profile: ProfileLike): { host: string; port: number } | null | undefined;
  persistStores(): Promise<void>;
  clock?: Clock;
  /** Moving to a location that works; without it a lost location ends in the reconnection loop. */
  failover?: FailoverDeps;
  /**
   * Puts up (`hold`) or lifts the block on traffic outside the tunnel; the lockdown setting, read
   * by the callee, keeps it up either way. Without it nothing is blocked.
   */
  block?: (hold: boolean) => Promise<unknown>;
}

/** What the search for a working location reads and tells. */
export interface FailoverDeps {
  /** The user's setting: another location may be taken without asking. */
  enabled(): boolean;
  /** Every location the user may be moved to, the lost one among them. */
  locations(): readonly ProfileLike[];
  /** A location as the candidate order reads it. */
  candidate(profile: ProfileLike): Candidate;
  /** A location's display name and kind, for the notice and the journal. */
  named(profile: ProfileLike): { name: string; kind: Candidate['kind'] };
  /** A location's core carried nothing; `seen` is what its checks saw. */
  blocked(profile: ProfileLike, seen: string): void;
  /** A location's core carried traffic. */
  working(profile: ProfileLike): void;
  /** The search settled on `to`; `from` is the location lost. */
  moved(from: ProfileLike, to: ProfileLike, notice: string): void;
  /** A line of the search's account. */
  note(line: string): void;
}

export interface ConnectionController {
  resolveActiveHost(): Promise<ResolvedHosts>;
  doConnect(): Promise<void>;
  doDisconnect(): Promise<void>;
  maybeAutoReconnect(): Promise<void>;
  toggleConnection(): Promise<void>;
  forceStopAndRetry(): Promise<void>;
  switchLocation(profile: ProfileLike): Promise<void>;
  /** Tells the host again whether the block is held: at start-up, and when the lockdown changes. */
  syncBlock(): Promise<void>;
  /** Starts the status poll; the returned function stops it. */
  startStatusPoll(): () => void;
  /** Read-only view of the two flags, for tests and diagnostics. */
  flags(): { userStopped: boolean; reconnectRunning: boolean; forceStopRunning: boolean };
}

/** How one start of a core ended. */
type Start =
  | { kind: 'up' }
  // `message` stands alone under a failed connect; `saw` follows «Последняя попытка:» once a
  // reconnection gives up.
  | { kind: 'failed'; message: string; saw: string }
  // A stop or a newer start took over while this one was under way: it leaves the state alone.
  | { kind: 'overtaken' };

const OVERTAKEN: Start = { kind: 'overtaken' };

export function createConnectionController(deps: ControllerDeps): ConnectionController {
  const clock = deps.clock ?? systemClock;
  const { connection, profiles, navigation } = deps.stores;

  let userStopped = false;
  // The token of the reconnection loop allowed to act; null while none runs. A disconnect drops
  // it, which ends a sleeping loop even when a later connect has cleared `userStopped`.
  let activeLoop: object | null = null;
  // The loop while it waits before an attempt: only then may a tunnel that came back by itself
  // end it, since no core of its own is being started.
  let waitingLoop: object | null = null;
  // Counts the user's starts and stops: a start begun under an older count has been overtaken.
  let turn = 0;
  let forceStopRunning = false;
  // A location switch is ending the core: the poll's answers are not a lost tunnel.
  let switchStopping = false;
  // Counts resets of the figures: a poll answer asked for before the latest one describes a core
  // that is gone, however late it comes.
  let figuresEpoch = 0;
  // Every pending wait; a stop ends them all at once, and each waiter then looks whether it
  // still owns the state.
  const wakers = new Set<() => void>();
  // From the user's start until their stop or a give-up: the tunnel is wanted, and nothing may
  // leave outside it meanwhile — attempts, waits, switches, a core that died.
  let blockHeld = false;

  function holdBlock(hold: boolean): Promise<void> {
    blockHeld = hold;
    // A block that cannot be put up must not keep the tunnel from being tried.
    return Promise.resolve(deps.block?.(hold)).then(
      () => undefined,
      () => undefined,
    );
  }

  function pause(ms: number): { done: Promise<void>; cancel: () => void } {
    let wake: () => void = () => undefined;
    const done = new Promise<void>((resolve) => {
      const handle = clock.setTimeout(() => wake(), ms);
      wake = () => {
        if (!wakers.delete(wake)) return;
        clock.clearTimeout(handle);
        resolve();
      };
      wakers.add(wake);
    });
    return { done, cancel: () => wake() };
  }

  function wakeAll(): void {
    for (const wake of [...wakers]) wake();
  }

  /** Sleeps until `until`; a wake-up that is not a cancellation sleeps on. */
  async function waitUntil(until: number, cancelled: () => boolean): Promise<void> {
    while (!cancelled()) {
      const left = until - clock.now();
      if (left <= 0) return;
      await pause(left).done;
    }
  }

  /** The answer, or null when it fails, when `ms` pass first, or when a stop cuts the wait short. */
  function answerWithin<T>(request: Promise<T>, ms: number): Promise<T | null> {
    const limit = pause(ms);
    return Promise.race([
      request.then(
        (v) => v,
        () => null,
      ),
      limit.done.then(() => null),
    ]).finally(limit.cancel);
  }

  function replaceFigures(figures: ConnectionStats): void {
    figuresEpoch++;
    connection.stats = figures;
  }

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

  /** Starts a core for the active Profile and waits until traffic is seen to pass through it. */
  async function startCore(resetDiagnostics: boolean, owns: () => boolean, verifyLimit?: number, searchingFrom?: ProfileLike): Promise<Start> {
    try {
      const resolved = await resolveActiveHost();
      const configJson = await (searchingFrom ? deps.renderConfigJson(resolved, searchingFrom) : deps.renderConfigJson(resolved));
      if (!owns()) return OVERTAKEN;
      await deps.host.connect(configJson, resetDiagnostics);
    } catch (err) {
      if (!owns()) return OVERTAKEN;
      const text = failureText(err);
      return { kind: 'failed', message: text, saw: text };
    }
    if (!owns()) {
      // The user stopped the tunnel while this core was starting: it must not be left running.
      if (userStopped) await deps.host.disconnect().catch(() => undefined);
      return OVERTAKEN;
    }
    const start = await verifyStart(owns, verifyLimit);
    const active = profiles.active;
    if (active && start.kind === 'up') deps.failover?.working(active);
    return start;
  }

  async function verifyStart(owns: () => boolean, verifyLimit?: number): Promise<Start> {
    let verification = beginVerification(clock.now());
    for (;;) {
      const asked = clock.now();
      // An answer slower than one poll counts as "not yet"; the next poll asks again.
      const answer = await answerWithin(deps.host.getStats(), VERIFY_POLL_MS);
      if (!owns()) return OVERTAKEN;
      const step = stepVerification(verification, answer, clock.now(), verifyLimit);
      if (step.kind === 'verified') {
        if (answer) replaceFigures(answer);
        return { kind: 'up' };
      }
      if (step.kind === 'failed') {
        // A core that carries nothing must not keep holding the routes.
        await deps.host.disconnect().catch(() => undefined);
        if (!owns()) return OVERTAKEN;
        return { kind: 'failed', message: untrustedMessage(step.seen), saw: untrustedReason(step.seen) };
      }
      verification = step.verification;
      await waitUntil(asked + VERIFY_POLL_MS, () => !owns());
      if (!owns()) return OVERTAKEN;
    }
  }

  // A stopped or failed tunnel carries nothing: its figures go to zero with the state, not a poll later.
  function settleStopped(): void {
    connection.state = 'disconnected';
    replaceFigures(zeroStats());
  }

  function settleFailed(message: string): void {
    connection.state = 'error';
    connection.errorMessage = message;
    replaceFigures(zeroStats());
    // Given up: the user must reach the internet to read why and to act.
    void holdBlock(false);
  }

  async function doConnect(): Promise<void> {
    if (!profiles.active) return;
    userStopped = false;
    // The user's own start replaces whatever the reconnection loop was about to try.
    activeLoop = null;
    const mine = ++turn;
    const owns = () => turn === mine;
    wakeAll();
    connection.state = 'connecting';
    connection.errorMessage = null;
    await holdBlock(true);
    if (!owns()) return;
    const start = await startCore(true, owns);
    if (start.kind === 'overtaken') return;
    if (start.kind === 'up') connection.state = 'connected';
    else settleFailed(start.message);
  }

  async function doDisconnect(): Promise<void> {
    userStopped = true;
    activeLoop = null;
    turn++;
    wakeAll();
    connection.state = 'disconnecting';
    try {
      await deps.host.disconnect();
      settleStopped();
    } catch (err) {
      connection.state = 'error';
      connection.errorMessage = failureText(err);
    }
    await holdBlock(false);
  }

  async function maybeAutoReconnect(): Promise<void> {
    if (userStopped || activeLoop !== null || !profiles.active) return;
    const token = {};
    activeLoop = token;
    connection.state = 'reconnecting';
    connection.errorMessage = null;
    // Figures asked for before the tunnel was found lost may still call it healthy.
    figuresEpoch++;
    const cancelled = () => userStopped || activeLoop !== token;
    const leave = () => {
      if (activeLoop === token) activeLoop = null;
      if (waitingLoop === token) waitingLoop = null;
    };
    let lastSaw: string | null = null;
    const lost = profiles.active;
    // With somewhere else to go, the lost location gets one quick attempt, then the search.
    const searching = deps.failover?.enabled() === true && deps.failover.locations().some((p) => p.id !== lost.id);
    // A tunnel found lost that this run did not start (a window opened over a running core).
    if (!blockHeld) await holdBlock(true);

    for (let attempt = 0; ; attempt++) {
      const delay = searching ? (attempt === 0 ? SAME_LOCATION_DELAY_MS : null) : reconnectDelay(attempt);
      if (delay === null) break;
      if (cancelled()) return leave();
      waitingLoop = token;
      await waitUntil(clock.now() + delay, cancelled);
      if (waitingLoop === token) waitingLoop = null;
      if (cancelled()) return leave();
      try {
        await deps.host.disconnect();
      } catch {
        // A failed stop of a half-dead core must not keep the next attempt from running.
      }
      if (cancelled()) return leave();
      replaceFigures(zeroStats());
      const mine = turn;
      const start = await startCore(false, () => !cancelled() && turn === mine, searching ? SAME_LOCATION_VERIFY_MS : undefined);
      if (start.kind === 'overtaken') return leave();
      if (start.kind === 'failed') {
        lastSaw = start.saw;
        continue;
      }
      connection.state = 'connected';
      return leave();
    }
    if (cancelled()) return leave();
    if (deps.failover) deps.failover.blocked(lost, lastSaw ?? '');
    if (searching && deps.failover) return searchElsewhere(deps.failover, lost, lastSaw ?? '', cancelled, leave);
    leave();
    settleFailed(reconnectFailedMessage(lastSaw));
  }

  /** Tries the other locations in the rules' order and keeps the first whose core carries traffic. */
  async function searchElsewhere(fo: FailoverDeps, lost: ProfileLike, seen: string, cancelled: () => boolean, leave: () => void): Promise<void> {
    fo.note(journalLine('lost', fo.named(lost), seen));
    const tried = new Set<string>();
    let lastSaw = seen;
    for (;;) {
      const all = fo.locations();
      const step = nextSearchStep(fo.candidate(lost), all.map((p) => fo.candidate(p)), tried, lastSaw);
      if (step.kind === 'give-up') {
        fo.note(journalLine('gave-up', null));
        // The main button connects the user's own choice again.
        profiles.active = lost;
        leave();
        settleFailed(step.message);
        return;
      }
      const next = all.find((p) => p.id === step.candidate.id);
      if (!next) return leave();
      tried.add(next.id);
      try {
        await deps.host.disconnect();
      } catch {
        // The connect below replaces whatever core is left.
      }
      if (cancelled()) return leave();
      replaceFigures(zeroStats());
      profiles.active = next;
      const mine = turn;
      const start = await startCore(false, () => !cancelled() && turn === mine, CANDIDATE_VERIFY_MS, lost);
      if (start.kind === 'overtaken') {
        // A stop leaves the user's own choice in place, not the candidate being tried.
        if (profiles.active === next) profiles.active = lost;
        return leave();
      }
      if (start.kind === 'failed') {
        lastSaw = start.saw;
        fo.blocked(next, start.saw);
        fo.note(journalLine('failed', fo.named(next), start.saw));
        continue;
      }
      connection.state = 'connected';
      fo.note(journalLine('moved', fo.named(next)));
      fo.moved(lost, next, movedNotice(fo.named(next), fo.named(lost), seen));
      return leave();
    }
  }

  /** The old core carries traffic again while the loop waits: the loop ends, the core stays. */
  function tunnelBack(): void {
    if (activeLoop === null || waitingLoop !== activeLoop) return;
    activeLoop = null;
    waitingLoop = null;
    wakeAll();
    connection.state = 'connected';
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
      settleStopped();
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
    const action = onHostStatus(connection.state, status, connection.stats);
    if (action.kind === 'reconnect') void maybeAutoReconnect();
    else if (action.kind === 'recovered') tunnelBack();
    else if (action.kind === 'set') connection.state = action.state;
  }

  function startStatusPoll(): () => void {
    const tick = () => {
      deps.host.getStatus().then(applyStatus, () => undefined);
      const asked = figuresEpoch;
      deps.host.getStats().then(
        (stats) => {
          if (asked === figuresEpoch) connection.stats = stats;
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
    syncBlock: () => holdBlock(blockHeld),
    startStatusPoll,
    flags: () => ({ userStopped, reconnectRunning: activeLoop !== null, forceStopRunning }),
  };
}
