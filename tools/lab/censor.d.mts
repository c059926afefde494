// Types for the lab's censor (censor.mjs).
export type CensorRule =
  | { kind: 'dropUdp'; options: { address?: string } }
  | { kind: 'resetTcp'; options: { address: string; port: number } }
  | { kind: 'blackHole'; options: { address: string } }
  | { kind: 'slow'; options: { address: string; bytesPerSecond?: number; lossPercent?: number } };

export const RULES: { [K in CensorRule['kind']]: (options: Extract<CensorRule, { kind: K }>['options']) => string[] };

export class Censor {
  constructor(ns: string);
  readonly ns: string;
  add<K extends CensorRule['kind']>(kind: K, options: Extract<CensorRule, { kind: K }>['options']): number;
  dropUdp(options?: { address?: string }): number;
  resetTcp(options: { address: string; port: number }): number;
  blackHole(options: { address: string }): number;
  slow(options: { address: string; bytesPerSecond?: number; lossPercent?: number }): number;
  lift(id: number): void;
  clear(): void;
  rules(): { id: number; kind: CensorRule['kind']; options: Record<string, unknown> }[];
  listing(): string;
}

export function censorUnavailable(): string | null;
