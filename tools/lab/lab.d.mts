// Types for using the lab from TypeScript tests.
import type { Censor } from './censor.mjs';
export const REPO: string;
export const PREFIX: string;
export function realDir(): string;
export const ADDR: {
  clientWan: string;
  /** The client's gateway: the censor's end of "wan". */
  internetWan: string;
  censorUp: string;
  internetUp: string;
  vless: string;
  hysteria2: string;
  awg: string;
  deadRelay: string;
  web: string;
  excludedWeb: string;
  russian: string;
  privateHost: string;
  resolvers: { cloudflare: string; google: string; quad9: string; adguard: string };
};
export const ADDR6: { clientWan: string; internetWan: string; censorUp: string; internetUp: string; web: string; privateHost: string; russian: string };
export const NAMES: { web: string; excluded: string; hysteria2: string; realitySni: string; connectivity: string; coreDelayTest: string; dualStack: string };

export function labUnavailable(): string | null;
export function ip(...args: string[]): string;
export function labNamespaces(suffix?: string): string[];
export const RUN_VARIABLE: string;
export function runNamespaces(run: string): string[];

export interface NetworkState {
  links: string;
  addresses: string;
  routes: string;
  routes6: string;
  rules: string;
  rules6: string;
  /** The packet filter's rules (`nft list ruleset`), where the block shows. */
  filter: string;
}
export function networkState(ns: string): NetworkState;

export interface ProbeResult {
  ok: boolean;
  error?: string;
  address?: string;
  status?: number;
  size?: number;
  body?: { from: string; to: string; host: string } | null;
  /** The HTTP exchange's own time in milliseconds. */
  ms?: number;
}

export interface DnsQuery {
  t: 'dns';
  to: string;
  from: string;
  name: string;
  type: number;
}

export interface DnsAnswer {
  ok: boolean;
  error?: string;
  rcode?: number;
  answers?: { type: string | number; address?: string }[];
}

export type TunnelServer = 'vless' | 'hysteria2' | 'awg';

export interface LabServer {
  name: string;
  lines: Record<string, unknown>[];
  stderr: string;
  stop(): Promise<void>;
}

export class Lab {
  constructor(suffix?: string);
  readonly suffix: string;
  readonly client: string;
  readonly internet: string;
  /** The namespace between the client and its internet. */
  readonly censorNs: string;
  /** Its rules, switched on and off at any moment; needs nft. */
  readonly censor: Censor;
  readonly dir: string;
  readonly certPath: string;
  readonly servers: Record<string, LabServer>;
  start(options?: { ipv6?: boolean }): Promise<this>;
  stopServer(name: TunnelServer): Promise<void>;
  startServer(name: TunnelServer): Promise<void>;
  profiles(): { reality: string; hysteria2: string; deadRelay: string; amneziawg: string };
  probe(url: string, resolver?: string, timeoutMs?: number): Promise<ProbeResult>;
  send(url: string, bytes: number, rate: number): Promise<{ ok: boolean; error?: string; status?: number; received?: number }>;
  ask(name: string, type: 'A' | 'AAAA', resolver?: string, timeoutMs?: number): Promise<DnsAnswer>;
  setCheckDelay(ms: number): void;
  hold(url: string, n: number): Promise<{ ports: number[]; close(): Promise<void> }>;
  dnsQueries(): DnsQuery[];
  removeNamespacesNow(): void;
  stop(): Promise<void>;
}
