// The host in preview mode, where the page runs in a plain browser: a simulated core that takes
// a moment to start and to stop and shows moving figures while up, read-only commands that
// answer what a freshly started host would, the key-value store in local storage, and the
// browser's own window for the facilities.
import { APP_VERSION } from '$lib/settings';
import { type Clock, systemClock } from './clock';
import { createLocalStore } from './preview-store';
import { type AppInfo, type ConnectionStats, type Host, HostUnavailableError, zeroStats } from './types';

export const PREVIEW_CONNECT_MS = 1500;
export const PREVIEW_DISCONNECT_MS = 700;

/** The version line the simulated core answers. */
export const PREVIEW_CORE_VERSION = 'sing-box version 1.13.19';

const PREVIEW_APP_INFO: AppInfo = { name: 'Veyra', version: APP_VERSION, identifier: 'com.korrin.vpn.client.desktop' };

/** Figures of the simulated tunnel while it is up. */
export function simulatedFigures(connectedAt: number, now: number, random: () => number): ConnectionStats {
  return {
    uploadBps: 250000 + random() * 600000,
    downloadBps: 1200000 + random() * 4800000,
    sessionSeconds: Math.max(0, Math.floor((now - connectedAt) / 1000)),
    pingMs: 40 + Math.floor(random() * 30),
    tunnelHealthy: true,
    // The simulated tunnel carries traffic from the moment it is up.
    tunnelVerified: true,
    checkFailure: '',
  };
}

export interface PreviewHostOptions {
  clock?: Clock;
  random?: () => number;
  storage?: () => Storage;
}

export function createPreviewHost(options: PreviewHostOptions = {}): Host {
  const clock = options.clock ?? systemClock;
  const random = options.random ?? Math.random;
  const storage = options.storage ?? (() => window.localStorage);

  let starting = false;
  // When the simulated core came up; null while none runs. A core being stopped runs until the stop is done.
  let upSince: number | null = null;
  // The figures last answered: they hold still while a start or a stop is under way.
  let figures = zeroStats();
  // The timer of the start or stop under way.
  let step: unknown = null;

  const cancelStep = () => {
    if (step !== null) clock.clearTimeout(step);
    step = null;
    starting = false;
  };
  // A start or stop overtaken by another never settles: its caller has been superseded.
  const after = (ms: number, done: () => void) =>
    new Promise<null>((resolve) => {
      step = clock.setTimeout(() => {
        step = null;
        done();
        resolve(null);
      }, ms);
    });

  return {
    connect() {
      cancelStep();
      upSince = null;
      starting = true;
      return after(PREVIEW_CONNECT_MS, () => {
        starting = false;
        upSince = clock.now();
      });
    },
    disconnect() {
      cancelStep();
      return after(PREVIEW_DISCONNECT_MS, () => {
        upSince = null;
        figures = zeroStats();
      });
    },
    setBlock: async (hold, lockdown) => hold || lockdown,
    getStatus: async () => (upSince !== null ? 'connected' : 'disconnected'),
    coreAlive: async () => upSince !== null || starting,
    async forceStopCore() {
      cancelStep();
      upSince = null;
      return 0;
    },
    async getStats() {
      if (upSince !== null && step === null) figures = simulatedFigures(upSince, clock.now(), random);
      return { ...figures };
    },
    getRecentErrors: async () => [],
    getLastError: async () => null,
    probeHttp: () => Promise.reject(new HostUnavailableError('probe_http')),
    probeTcp: () => Promise.reject(new HostUnavailableError('probe_tcp')),
    resolveHost: async () => null,
    // No core runs here: nothing can be tested outside a tunnel.
    testOutbound: () => Promise.reject(new HostUnavailableError('test_outbound')),
    proxyEnvVars: async () => [],
    isElevated: async () => false,
    geoipAvailable: async () => false,
    getCoreVersion: async () => PREVIEW_CORE_VERSION,

    openStore: async (file, storeOptions) => createLocalStore(file, storeOptions, storage),
    getStore: async () => null,
    async openExternal(url) {
      window.open(url, '_blank', 'noopener,noreferrer');
    },
    async exitApp() {
      window.close();
    },
    async restartApp() {
      window.location.reload();
    },
    appInfo: async () => ({ ...PREVIEW_APP_INFO }),
    updater: {
      check: async () => null,
      downloadAndInstall: async () => {
        throw new HostUnavailableError('updater.download_and_install');
      },
    },
    platformHints: async () => null,
  };
}
