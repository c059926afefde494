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
  stats: Answer<ConnectionStats> = zeroStats();
  resolveAnswer: Answer<string | null> = null;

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
    return this.command(this.connectAnswers, null);
  }
  disconnect() {
    this.calls.push({ cmd: 'disconnect', args: [] });
    return this.command(this.disconnectAnswers, null);
  }
  getStatus() {
    this.calls.push({ cmd: 'get_status', args: [] });
    return this.answer(this.status, 'disconnected' as HostStatus);
  }
  getStats() {
    this.calls.push({ cmd: 'get_stats', args: [] });
    return this.answer(this.stats, undefined as unknown as ConnectionStats);
  }
  forceStopCore() {
    this.calls.push({ cmd: 'force_stop_core', args: [] });
    return this.command(this.forceStopAnswers, 0);
  }
  resolveHost(host: string) {
    this.calls.push({ cmd: 'resolve_host', args: [host] });
    return this.answer(this.resolveAnswer, null);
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
