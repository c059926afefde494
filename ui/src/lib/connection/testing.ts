// A scripted stand-in for the host's commands, used by the controller's unit tests only.
import { type ConnectionStats, type HostStatus, zeroStats } from '$lib/host';
import type { ControllerHost, ControllerStores, ProfileLike } from './controller';

type Answer<T> = T | Error | string | (() => Promise<T>);

export interface Call {
  cmd: string;
  args: unknown[];
}

export class ScriptedHost implements ControllerHost {
  calls: Call[] = [];
  connectAnswers: Answer<null>[] = [];
  disconnectAnswers: Answer<null>[] = [];
  forceStopAnswers: Answer<number>[] = [];
  status: Answer<HostStatus> = 'disconnected';
  /** A scripted answer of `get_stats`; left null, the answer follows the running core below. */
  stats: Answer<ConnectionStats> | null = null;
  resolveAnswer: Answer<string | null> = null;
  /**
   * For each `connect` in turn, refused or not: how long after it answered the delay tests of its
   * core start to pass (null: never). Past the end of the list they pass at once.
   */
  checksPassAfterMs: (number | null)[] = [];
  /** What the failing delay tests report, as the host words it. */
  checkFailure = '';
  /** The host's verdict on a verified tunnel. */
  tunnelHealthy = true;
  // The core started by the last answered `connect`, until a stop: when its tests start to pass.
  private core: { passesAt: number | null } | null = null;

  private answer<T>(a: Answer<T> | undefined, fallback: T): Promise<T> {
    if (a === undefined) return Promise.resolve(fallback);
    if (a instanceof Error) return Promise.reject(a);
    if (typeof a === 'function') return (a as () => Promise<T>)();
    return Promise.resolve(a as T);
  }

  // Strings in the connect/disconnect scripts are host error texts (rejections), as the bridge gives them.
  private command<T>(list: Answer<T>[], fallback: T): Promise<T> {
    const next = list.shift();
    if (typeof next === 'string') return Promise.reject(next);
    return this.answer(next, fallback);
  }

  connect(configJson: string, resetDiagnostics: boolean) {
    this.calls.push({ cmd: 'connect', args: [configJson, resetDiagnostics] });
    const after = this.checksPassAfterMs.length > 0 ? this.checksPassAfterMs.shift()! : 0;
    return this.command(this.connectAnswers, null).then((v) => {
      this.core = { passesAt: after === null ? null : Date.now() + after };
      return v;
    });
  }
  disconnect() {
    this.calls.push({ cmd: 'disconnect', args: [] });
    this.core = null;
    return this.command(this.disconnectAnswers, null);
  }
  getStatus() {
    this.calls.push({ cmd: 'get_status', args: [] });
    return this.answer(this.status, 'disconnected' as HostStatus);
  }
  getStats() {
    this.calls.push({ cmd: 'get_stats', args: [] });
    if (this.stats !== null) return this.answer(this.stats, zeroStats());
    return Promise.resolve(this.figures());
  }
  forceStopCore() {
    this.calls.push({ cmd: 'force_stop_core', args: [] });
    this.core = null;
    return this.command(this.forceStopAnswers, 0);
  }
  resolveHost(host: string) {
    this.calls.push({ cmd: 'resolve_host', args: [host] });
    return this.answer(this.resolveAnswer, null);
  }

  /** What `get_stats` answers for the running core, or for none. */
  figures(): ConnectionStats {
    const core = this.core;
    if (core === null) return zeroStats();
    const verified = core.passesAt !== null && Date.now() >= core.passesAt;
    return {
      ...zeroStats(),
      sessionSeconds: 1,
      tunnelHealthy: verified ? this.tunnelHealthy : true,
      tunnelVerified: verified,
      checkFailure: verified ? '' : this.checkFailure,
    };
  }

  /** The `get_stats` requests sent so far. */
  statsAsked(): number {
    return this.calls.filter((c) => c.cmd === 'get_stats').length;
  }

  /** Commands sent, leaving out the poll's reads (and name lookups unless asked for). */
  names(withLookups = false): string[] {
    const skip = new Set(['get_status', 'get_stats', ...(withLookups ? [] : ['resolve_host'])]);
    return this.calls.map((c) => c.cmd).filter((c) => !skip.has(c));
  }
}

export function makeStores(active: ProfileLike | null = null): ControllerStores {
  return {
    connection: {
      state: 'disconnected',
      stats: zeroStats(),
      errorMessage: null,
    },
    profiles: { active },
    navigation: { currentPage: 'home' },
  };
}
