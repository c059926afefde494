/// <reference types="svelte" />
/// <reference types="vite/client" />

declare const __VEYRA_SETTINGS__: {
  domesticBaseUrl: string;
  bootstrapBaseUrl: string;
  /** Longest wait for one whole backend answer, head and body; absent in older deployment files. */
  backendRequestTimeoutMs?: number;
  devBackendUrl: string;
  connectivityCheckUrl: string;
  urlTestUrl: string;
  siteUrl: string;
  siteDomain: string;
  cabinetUrl: string;
  supportEmail: string;
  supportBotUrl: string;
  updaterPublicKey: string;
  quickLocations: Record<string, string>;
};
declare const __VEYRA_VERSION__: string;
