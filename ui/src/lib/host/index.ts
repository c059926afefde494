// The seam between the front end and the host. Flows and screens use only this module;
// inside the desktop shell it goes over the bridge, in preview mode it answers without a host.
//
// INTERFACE ONLY for now — the bridge implementation lands with the host shell work.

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

/** True when the page runs inside the desktop shell (the command bridge is present). */
export function isInsideShell(): boolean {
  return typeof window !== 'undefined' && typeof (window as { __veyra?: unknown }).__veyra === 'object';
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
