// The seam between the front end and the host. Flows and screens use only this module;
// inside the desktop shell it goes over the bridge, in preview mode it answers without a host.
import { APP_VERSION } from '$lib/settings';
import { createLocalStore } from './preview-store';

export interface ConnectionStats {
  uploadBps: number;
  downloadBps: number;
  sessionSeconds: number;
  pingMs: number;
  tunnelHealthy: boolean;
}

export interface HttpProbe {
  ok: boolean;
  status: number;
  ms: number;
  error: string;
}

export interface TcpProbe {
  ok: boolean;
  ms: number;
  error: string;
}

/** What the shell's `invoke` shim puts on the page: one call per command or facility. */
export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown> | null): Promise<unknown>;
}

function bridge(): ShellBridge | null {
  if (typeof window === 'undefined') return null;
  const b = (window as { __veyra?: unknown }).__veyra;
  if (typeof b !== 'object' || b === null) return null;
  return typeof (b as ShellBridge).invoke === 'function' ? (b as ShellBridge) : null;
}

/** True when the page runs inside the desktop shell (the command bridge is present). */
export function isInsideShell(): boolean {
  return bridge() !== null;
}

/** A command or facility was called in preview mode, where no host exists. */
export class HostUnavailableError extends Error {
  constructor(name: string) {
    super(`\`${name}\` needs the application window; it is not available in preview mode`);
    this.name = 'HostUnavailableError';
  }
}

/**
 * Calls one command or facility by name. A failure rejects with an `Error` whose message is
 * the host's text, unchanged.
 */
export async function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw new HostUnavailableError(name);
  try {
    return (await b.invoke(name, args ?? null)) as T;
  } catch (err) {
    if (err instanceof Error) throw err;
    throw new Error(typeof err === 'string' ? err : String(err));
  }
}

/** The fourteen host commands, one thin wrapper each; arguments pass unchanged. */
export interface HostCommands {
  connect(configJson: string, resetDiagnostics?: boolean): Promise<null>;
  disconnect(): Promise<null>;
  getStatus(): Promise<'connected' | 'disconnected'>;
  coreAlive(): Promise<boolean>;
  forceStopCore(): Promise<number>;
  getStats(): Promise<ConnectionStats>;
  getRecentErrors(): Promise<string[]>;
  getLastError(): Promise<string | null>;
  probeHttp(url: string): Promise<HttpProbe>;
  probeTcp(host: string, port: number): Promise<TcpProbe>;
  /** Answers null without calling outside the shell. */
  resolveHost(host: string): Promise<string | null>;
  proxyEnvVars(): Promise<string[]>;
  isElevated(): Promise<boolean>;
  geoipAvailable(): Promise<boolean>;
}

// Preview mode sends nothing: the connection is simulated by the controller, and the
// read-only commands answer what a freshly started host would.
const PREVIEW_STATS: ConnectionStats = { uploadBps: 0, downloadBps: 0, sessionSeconds: 0, pingMs: 0, tunnelHealthy: false };

function inShellOr<T>(name: string, args: Record<string, unknown> | undefined, preview: () => T): Promise<T> {
  return isInsideShell() ? invoke<T>(name, args) : Promise.resolve(preview());
}

export function connect(configJson: string, resetDiagnostics?: boolean): Promise<null> {
  return inShellOr('connect', { configJson, resetDiagnostics: resetDiagnostics ?? true }, () => null);
}
export function disconnect(): Promise<null> {
  return inShellOr('disconnect', undefined, () => null);
}
export function getStatus(): Promise<'connected' | 'disconnected'> {
  return inShellOr('get_status', undefined, () => 'disconnected' as const);
}
export function coreAlive(): Promise<boolean> {
  return inShellOr('core_alive', undefined, () => false);
}
export function forceStopCore(): Promise<number> {
  return inShellOr('force_stop_core', undefined, () => 0);
}
export function getStats(): Promise<ConnectionStats> {
  return inShellOr('get_stats', undefined, () => ({ ...PREVIEW_STATS }));
}
export function getRecentErrors(): Promise<string[]> {
  return inShellOr('get_recent_errors', undefined, () => []);
}
export function getLastError(): Promise<string | null> {
  return inShellOr('get_last_error', undefined, () => null);
}
export function probeHttp(url: string): Promise<HttpProbe> {
  return invoke('probe_http', { url });
}
export function probeTcp(host: string, port: number): Promise<TcpProbe> {
  return invoke('probe_tcp', { host, port });
}
export function resolveHost(host: string): Promise<string | null> {
  return inShellOr('resolve_host', { host }, () => null);
}
export function proxyEnvVars(): Promise<string[]> {
  return inShellOr('proxy_env_vars', undefined, () => []);
}
export function isElevated(): Promise<boolean> {
  return inShellOr('is_elevated', undefined, () => false);
}
export function geoipAvailable(): Promise<boolean> {
  return inShellOr('geoip_available', undefined, () => false);
}

export const commands: HostCommands = {
  connect,
  disconnect,
  getStatus,
  coreAlive,
  forceStopCore,
  getStats,
  getRecentErrors,
  getLastError,
  probeHttp,
  probeTcp,
  resolveHost,
  proxyEnvVars,
  isElevated,
  geoipAvailable,
};

/** The shell's key-value store: one JSON file in the app data directory. */
export interface KeyValueStore {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  clear(): Promise<void>;
  reset(): Promise<void>;
  keys(): Promise<string[]>;
  values(): Promise<unknown[]>;
  entries(): Promise<[string, unknown][]>;
  length(): Promise<number>;
  reload(): Promise<void>;
  save(): Promise<void>;
}

export interface StoreOptions {
  autoSave: boolean;
  defaults?: Record<string, unknown>;
}

class ShellStore implements KeyValueStore {
  constructor(private readonly file: string) {}

  private call<T>(op: string, extra?: Record<string, unknown>): Promise<T> {
    return invoke<T>(`store.${op}`, { file: this.file, ...extra });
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

/**
 * Opens a store file (a plain file name such as "korrin.store.json"), or hands back the one
 * already open. In preview mode the store lives in the browser's local storage.
 */
export async function openStore(file: string, options: StoreOptions): Promise<KeyValueStore> {
  if (!isInsideShell()) return createLocalStore(file, options);
  await invoke('store.load', { file, options: { autoSave: options.autoSave, defaults: options.defaults ?? {} } });
  return new ShellStore(file);
}

/** The store of a file opened earlier in this run, or null. */
export async function getStore(file: string): Promise<KeyValueStore | null> {
  if (!isInsideShell()) return null;
  return (await invoke<boolean>('store.get_open', { file })) ? new ShellStore(file) : null;
}

/** Opens a web, mailto or tel address with the system's handler; in preview, a new tab. */
export async function openExternal(url: string): Promise<void> {
  if (isInsideShell()) {
    await invoke('opener.open', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

/** Ends the program (the host stops the core first). */
export async function exitApp(code = 0): Promise<void> {
  if (isInsideShell()) {
    await invoke('process.exit', { code });
    return;
  }
  window.close();
}

/** Starts the program afresh. */
export async function restartApp(): Promise<void> {
  if (isInsideShell()) {
    await invoke('process.restart');
    return;
  }
  window.location.reload();
}

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
}

const PREVIEW_APP_INFO: AppInfo = { name: 'Veyra', version: APP_VERSION, identifier: 'com.korrin.vpn.client.desktop' };

export async function appInfo(): Promise<AppInfo> {
  if (!isInsideShell()) return { ...PREVIEW_APP_INFO };
  const info = await invoke<AppInfo & Record<string, unknown>>('app.info');
  return { name: info.name, version: info.version, identifier: info.identifier };
}
