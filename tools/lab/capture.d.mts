// Types for capturing the lab's packets from TypeScript tests.
export interface Packet {
  /** Seconds since the epoch. */
  at: number;
  length: number;
  link: string;
  src?: string;
  dst?: string;
  proto?: string;
  sport?: number;
  dport?: number;
  icmpType?: number;
  dns?: string;
}

export function captureUnavailable(): string | null;

export class Capture {
  static start(ns: string, link: string, file: string): Promise<Capture>;
  readonly file: string;
  readonly stderr: string;
  stop(): Promise<Packet[]>;
}

export function readPcap(file: string): Packet[];
export function describePacket(p: Packet): string;
