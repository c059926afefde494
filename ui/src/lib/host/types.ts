// What the host answers and offers, shared by the host inside the desktop shell and the preview
// host that stands in for it in a plain browser.

export type HostStatus = 'connected' | 'disconnected';

export interface ConnectionStats {
  uploadBps: number;
  downloadBps: number;
  sessionSeconds: number;
  pingMs: number;
  tunnelHealthy: boolean;
  /** A delay test through the current core has passed since it started: traffic goes through. */
  tunnelVerified: boolean;
  /** What the latest failed delay test of this run saw, in Russian; empty once one passes. */
  checkFailure: string;
}

/** The figures of a tunnel that carries nothing yet: what the front end shows before the first answer. */
export function zeroStats(): ConnectionStats {
  return { uploadBps: 0, downloadBps: 0, sessionSeconds: 0, pingMs: 0, tunnelHealthy: true, tunnelVerified: false, checkFailure: '' };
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

/** A delay test through an outbound of the running core other than the tunnel's. */
export interface OutboundTest {
  ok: boolean;
  ms: number;
  /** What a failed test saw, in Russian; empty after a pass. */
  error: string;
  /** The running core carries no outbound of that tag. */
  absent: boolean;
  /** How long to wait before the next test. */
  nextCheckMs: number;
}

/** The seventeen host commands, one method each; arguments pass unchanged. */
export interface HostCommands {
  connect(configJson: string, resetDiagnostics?: boolean): Promise<null>;
  disconnect(): Promise<null>;
  getStatus(): Promise<HostStatus>;
  coreAlive(): Promise<boolean>;
  forceStopCore(): Promise<number>;
  /** Puts up or lifts the block on traffic outside the tunnel; answers whether it is up. */
  setBlock(hold: boolean, lockdown: boolean): Promise<boolean>;
  getStats(): Promise<ConnectionStats>;
  getRecentErrors(): Promise<string[]>;
  getLastError(): Promise<string | null>;
  probeHttp(url: string): Promise<HttpProbe>;
  probeTcp(host: string, port: number): Promise<TcpProbe>;
  resolveHost(host: string): Promise<string | null>;
  /** Tests the core's outbound `tag` outside the tunnel; only `return-check` is accepted. */
  testOutbound(tag: string): Promise<OutboundTest>;
  proxyEnvVars(): Promise<string[]>;
  isElevated(): Promise<boolean>;
  geoipAvailable(): Promise<boolean>;
  /** The version line of the core the program ships, e.g. "sing-box version 1.13.19". */
  getCoreVersion(): Promise<string>;
}

/** A damaged store file the host moved out of the way when it opened the store. */
export interface StoreDamage {
  keptAside: string;
  reason: string;
}

/** A key-value store file: in the shell one JSON file in the app data directory. */
export interface KeyValueStore {
  /** Set on the store whose opening moved a damaged file aside; the host reports it once. */
  readonly damage?: StoreDamage | null;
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

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
}

/** A newer version the shell's updater found; `rid` is its handle for the install. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  notes: string;
  rawJson: Record<string, unknown>;
}

/** The updater's download-and-install events, in order. */
export type UpdateEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The shell's updater. */
export interface Updater {
  /** Null when there is no newer version; fails when no endpoint answered. */
  check(): Promise<UpdateHandle | null>;
  /** Completes once the new version is in place; fails with the updater's message. */
  downloadAndInstall(update: UpdateHandle, onEvent: (event: UpdateEvent) => void): Promise<void>;
}

/** Texts only the host knows, because they depend on the operating system. */
export interface PlatformHints {
  /** Advice of the rights check when the tunnel cannot be opened. */
  rightsAdvice: string;
  /** The line under a failed connection's message, for a message that speaks of permissions. */
  errorHint: string;
}

/** The facilities of the window around the page. */
export interface HostFacilities {
  /** Opens a store file (a plain file name such as "korrin.store.json"), or hands back the one already open. */
  openStore(file: string, options: StoreOptions): Promise<KeyValueStore>;
  /** The store of a file opened earlier in this run, or null. */
  getStore(file: string): Promise<KeyValueStore | null>;
  /** Opens a web, mailto or tel address with the system's handler. */
  openExternal(url: string): Promise<void>;
  /** Ends the program (the host stops the core first). */
  exitApp(code?: number): Promise<void>;
  /** Starts the program afresh. */
  restartApp(): Promise<void>;
  appInfo(): Promise<AppInfo>;
  /** The updater; preview mode has none to offer and never finds an update. */
  updater: Updater;
  /** Null in preview mode. */
  platformHints(): Promise<PlatformHints | null>;
}

export interface Host extends HostCommands, HostFacilities {}

/** A command or facility was called in preview mode, where no host exists. */
export class HostUnavailableError extends Error {
  constructor(name: string) {
    super(`\`${name}\` needs the application window; it is not available in preview mode`);
    this.name = 'HostUnavailableError';
  }
}
