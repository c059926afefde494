// Types for importing the development backend from TypeScript tests.
export const DEMO_CODE: string;

export interface DevBackendOptions {
  port?: number;
  host?: string;
  quiet?: boolean;
  allowOrigins?: string[];
  log?: (line: string) => void;
  /** Lab mode: the links `Lab#profiles()` gives; every account's profiles point at the lab's servers. */
  labProfiles?: LabLinks;
}

export interface LabLinks {
  reality: string;
  hysteria2: string;
  amneziawg: string;
  [other: string]: string;
}

export interface RecordedRequest {
  method: string;
  path: string;
  query: string;
  body?: unknown;
}

export interface UnknownRequest {
  method: string;
  path: string;
  reason: string;
}

export interface DevBackend {
  url: string;
  port: number;
  host: string;
  demoCode: string;
  /** Whether it runs in lab mode. */
  lab: boolean;
  /** The live in-memory state; tests read it, the admin endpoints change it. */
  state: {
    requests: RecordedRequest[];
    unknown: UnknownRequest[];
    accounts: Map<string, Record<string, unknown> & { devices: Array<Record<string, unknown>> }>;
    history: Map<string, Array<{ role: string; content: string }>>;
    [key: string]: unknown;
  };
  close(): Promise<void>;
}

export function startDevBackend(options?: DevBackendOptions): Promise<DevBackend>;
export function isAllowedOrigin(origin: string | undefined, extra?: string[]): boolean;
