// The host inside the desktop shell: every command and facility is one call over the bridge.
import type { AppInfo, Host, HostStatus, KeyValueStore, PlatformHints, StoreDamage, StoreOptions, UpdateEvent, UpdateHandle } from './types';

/** What the shell's `invoke` shim puts on the page: one call per command or facility. */
export interface ShellBridge {
  /** `onEvent` receives the call's events (the updater's progress) until it settles. */
  invoke(name: string, args?: Record<string, unknown> | null, onEvent?: (event: unknown) => void): Promise<unknown>;
}

/** Calls one command or facility; a failure rejects with an `Error` whose message is the host's text, unchanged. */
export async function invokeOver<T>(
  bridge: ShellBridge,
  name: string,
  args?: Record<string, unknown>,
  onEvent?: (event: unknown) => void,
): Promise<T> {
  try {
    return (await (onEvent ? bridge.invoke(name, args ?? null, onEvent) : bridge.invoke(name, args ?? null))) as T;
  } catch (err) {
    if (err instanceof Error) throw err;
    throw new Error(typeof err === 'string' ? err : String(err));
  }
}

class ShellStore implements KeyValueStore {
  constructor(
    private readonly bridge: ShellBridge,
    private readonly file: string,
    readonly damage: StoreDamage | null = null,
  ) {}

  private call<T>(op: string, extra?: Record<string, unknown>): Promise<T> {
    return invokeOver<T>(this.bridge, `store.${op}`, { file: this.file, ...extra });
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const r = await this.call<{ found: boolean; value: unknown }>('get', { key });
    return r.found ? (r.value as T) : undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    // JSON has no undefined; a member holding it would vanish and the host would see no value.
    await this.call('set', { key, value: value === undefined ? null : value });
  }
  has(key: string): Promise<boolean> {
    return this.call('has', { key });
  }
  delete(key: string): Promise<boolean> {
    return this.call('delete', { key });
  }
  async clear(): Promise<void> {
    await this.call('clear');
  }
  async reset(): Promise<void> {
    await this.call('reset');
  }
  keys(): Promise<string[]> {
    return this.call('keys');
  }
  values(): Promise<unknown[]> {
    return this.call('values');
  }
  entries(): Promise<[string, unknown][]> {
    return this.call('entries');
  }
  length(): Promise<number> {
    return this.call('length');
  }
  async reload(): Promise<void> {
    await this.call('reload');
  }
  async save(): Promise<void> {
    await this.call('save');
  }
}

export function createShellHost(bridge: ShellBridge): Host {
  const call = <T>(name: string, args?: Record<string, unknown>) => invokeOver<T>(bridge, name, args);
  return {
    connect: (configJson, resetDiagnostics) => call('connect', { configJson, resetDiagnostics: resetDiagnostics ?? true }),
    disconnect: () => call('disconnect'),
    getStatus: () => call<HostStatus>('get_status'),
    coreAlive: () => call('core_alive'),
    forceStopCore: () => call('force_stop_core'),
    setBlock: (hold, lockdown) => call('set_block', { hold, lockdown }),
    testOutbound: (tag) => call('test_outbound', { tag }),
    getStats: () => call('get_stats'),
    getRecentErrors: () => call('get_recent_errors'),
    getLastError: () => call('get_last_error'),
    probeHttp: (url) => call('probe_http', { url }),
    probeTcp: (host, port) => call('probe_tcp', { host, port }),
    resolveHost: (host) => call('resolve_host', { host }),
    proxyEnvVars: () => call('proxy_env_vars'),
    isElevated: () => call('is_elevated'),
    geoipAvailable: () => call('geoip_available'),
    getCoreVersion: () => call<string>('get_core_version'),

    async openStore(file: string, options: StoreOptions) {
      const report = await call<Partial<StoreDamage> | null>('store.load', {
        file,
        options: { autoSave: options.autoSave, defaults: options.defaults ?? {} },
      });
      const damage =
        report && typeof report.keptAside === 'string' ? { keptAside: report.keptAside, reason: String(report.reason ?? '') } : null;
      return new ShellStore(bridge, file, damage);
    },
    async getStore(file) {
      return (await call<boolean>('store.get_open', { file })) ? new ShellStore(bridge, file) : null;
    },
    async openExternal(url) {
      await call('opener.open', { url });
    },
    async exitApp(code = 0) {
      await call('process.exit', { code });
    },
    async restartApp() {
      await call('process.restart');
    },
    async appInfo() {
      const info = await call<AppInfo & Record<string, unknown>>('app.info');
      return { name: info.name, version: info.version, identifier: info.identifier };
    },
    updater: {
      check: () => call<UpdateHandle | null>('updater.check'),
      async downloadAndInstall(update, onEvent) {
        await invokeOver(bridge, 'updater.download_and_install', { rid: update.rid }, (e) => onEvent(e as UpdateEvent));
      },
    },
    async platformHints() {
      const h = await call<PlatformHints & Record<string, unknown>>('platform.hints');
      return { rightsAdvice: h.rightsAdvice, errorHint: h.errorHint };
    },
  };
}
