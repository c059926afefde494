// The seam between the front end and the host. Flows and screens use only this module: inside
// the desktop shell every call goes over the bridge, in preview mode the preview host answers.
import { createPreviewHost } from './preview-host';
import { type ShellBridge, createShellHost, invokeOver } from './shell-host';
import { type Host, type HostCommands, HostUnavailableError } from './types';

export * from './types';
export { type Clock, systemClock } from './clock';
export { type ShellBridge } from './shell-host';
export { createPreviewHost, type PreviewHostOptions } from './preview-host';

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

/** Calls one command or facility by name over the bridge; in preview mode it rejects plainly. */
export async function invoke<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw new HostUnavailableError(name);
  return invokeOver<T>(b, name, args);
}

const previewHost = createPreviewHost();
let shellHost: { bridge: ShellBridge; host: Host } | null = null;

/** The host the page runs in, looked up at every call: the bridge can appear after start-up. */
export function currentHost(): Host {
  const b = bridge();
  if (b === null) return previewHost;
  if (shellHost?.bridge !== b) shellHost = { bridge: b, host: createShellHost(b) };
  return shellHost.host;
}

export const connect: HostCommands['connect'] = (configJson, resetDiagnostics) => currentHost().connect(configJson, resetDiagnostics);
export const disconnect: HostCommands['disconnect'] = () => currentHost().disconnect();
export const getStatus: HostCommands['getStatus'] = () => currentHost().getStatus();
export const coreAlive: HostCommands['coreAlive'] = () => currentHost().coreAlive();
export const forceStopCore: HostCommands['forceStopCore'] = () => currentHost().forceStopCore();
export const setBlock: HostCommands['setBlock'] = (hold, lockdown) => currentHost().setBlock(hold, lockdown);
export const testOutbound: HostCommands['testOutbound'] = (tag) => currentHost().testOutbound(tag);
export const getStats: HostCommands['getStats'] = () => currentHost().getStats();
export const getRecentErrors: HostCommands['getRecentErrors'] = () => currentHost().getRecentErrors();
export const getLastError: HostCommands['getLastError'] = () => currentHost().getLastError();
export const probeHttp: HostCommands['probeHttp'] = (url) => currentHost().probeHttp(url);
export const probeTcp: HostCommands['probeTcp'] = (host, port) => currentHost().probeTcp(host, port);
export const resolveHost: HostCommands['resolveHost'] = (host) => currentHost().resolveHost(host);
export const proxyEnvVars: HostCommands['proxyEnvVars'] = () => currentHost().proxyEnvVars();
export const isElevated: HostCommands['isElevated'] = () => currentHost().isElevated();
export const geoipAvailable: HostCommands['geoipAvailable'] = () => currentHost().geoipAvailable();
export const getCoreVersion: HostCommands['getCoreVersion'] = () => currentHost().getCoreVersion();

export const commands: HostCommands = {
  connect,
  disconnect,
  getStatus,
  coreAlive,
  forceStopCore,
  setBlock,
  testOutbound,
  getStats,
  getRecentErrors,
  getLastError,
  probeHttp,
  probeTcp,
  resolveHost,
  proxyEnvVars,
  isElevated,
  geoipAvailable,
  getCoreVersion,
};

export const openStore: Host['openStore'] = (file, options) => currentHost().openStore(file, options);
export const getStore: Host['getStore'] = (file) => currentHost().getStore(file);
export const openExternal: Host['openExternal'] = (url) => currentHost().openExternal(url);
export const exitApp: Host['exitApp'] = (code) => currentHost().exitApp(code);
export const restartApp: Host['restartApp'] = () => currentHost().restartApp();
export const appInfo: Host['appInfo'] = () => currentHost().appInfo();
export const platformHints: Host['platformHints'] = () => currentHost().platformHints();
/** The updater of the host the page runs in, looked up at every call. */
export const updater: Host['updater'] = {
  check: () => currentHost().updater.check(),
  downloadAndInstall: (update, onEvent) => currentHost().updater.downloadAndInstall(update, onEvent),
};
