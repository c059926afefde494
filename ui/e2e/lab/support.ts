// What the lab's test files share: the front end's configuration for a profile, the host's
// connect inside the client namespace, probes, and the client network compared line by line.
import { readFileSync, readdirSync } from 'node:fs';
import { expect } from 'vitest';
import type { Profile } from '$lib/state/profile';
import { renderFor, type Preset } from '../render-config';
import { LabHost } from '../../../tools/lab/host.mjs';
import { NAMES, networkState, type Lab, type NetworkState, type ProbeResult } from '../../../tools/lab/lab.mjs';

/**
 * Faults the lab has found and that are not mended yet. Their tests stay written and run with
 * VEYRA_LAB_OPEN_FAULTS=1; otherwise they are skipped, so the layer guards everything else.
 */
export const OPEN_FAULTS: Record<string, string> = {};

export const skipOpenFault = (fault: keyof typeof OPEN_FAULTS): boolean =>
  process.env.VEYRA_LAB_OPEN_FAULTS !== '1' && Boolean(OPEN_FAULTS[fault]);

export { profile, resetStores, type Preset } from '../render-config';

export const configFor = (p: Profile, preset: Preset, allowLan: boolean, returnTo: Profile | null = null): string =>
  // Servers are IP literals, so nothing needs resolving before the tunnel is up.
  renderFor(p, { preset, allowLan, domains: [NAMES.excluded], returnTo });

/** veyra-cmd in the client namespace, connected with `config`; throws with its output if refused. */
export async function connect(lab: Lab, config: string): Promise<LabHost> {
  // The lab's certificate stands for the public roots: the core's URL test and the Hysteria2
  // client check certificates as they would on a user's computer.
  const host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath });
  const r = await host.call('connect', { configJson: config });
  if (r.err !== undefined) {
    await host.close();
    throw new Error(`connect refused: ${r.err}\n${host.stderr}`);
  }
  return host;
}

export async function disconnect(host: LabHost): Promise<void> {
  const r = await host.call('disconnect');
  await host.close();
  expect(r.err, host.stderr).toBeUndefined();
}

/** Probes until the answer satisfies `done` or the time is up; answers the last probe. */
export async function probeUntil(lab: Lab, url: string, resolver: string, done: (r: ProbeResult) => boolean, ms = 20_000): Promise<ProbeResult> {
  const deadline = Date.now() + ms;
  for (;;) {
    const r = await lab.probe(url, resolver);
    if (done(r) || Date.now() > deadline) return r;
    await new Promise((t) => setTimeout(t, 250));
  }
}

export const source = (r: ProbeResult) => (r.ok ? r.body?.from : `(failed: ${r.error})`);

/** Lines gone and lines added, counted: a rule added twice shows twice. */
export function difference(before: NetworkState, after: NetworkState): string {
  const out: string[] = [];
  const minus = (a: string[], b: string[]) => {
    const left = [...b];
    return a.filter((l) => {
      const i = left.indexOf(l);
      if (i < 0) return true;
      left.splice(i, 1);
      return false;
    });
  };
  for (const key of Object.keys(before) as (keyof NetworkState)[]) {
    if (before[key] === after[key]) continue;
    const was = before[key].split('\n');
    const now = after[key].split('\n');
    const gone = minus(was, now).map((l) => `  - ${l}`);
    const added = minus(now, was).map((l) => `  + ${l}`);
    const shown = added.length > 40 ? [...added.slice(0, 40), `  … ${added.length - 40} more added`] : added;
    out.push(`${key}:`, ...gone, ...shown);
  }
  return out.join('\n');
}

/** Fails naming every line that differs, and whether the difference was still there seconds later. */
export async function expectNetworkAsBefore(ns: string, before: NetworkState): Promise<void> {
  const now = difference(before, networkState(ns));
  if (now === '') return;
  await new Promise((t) => setTimeout(t, 5_000));
  const later = difference(before, networkState(ns));
  throw new Error(
    later === ''
      ? `the client network differed at first, and was whole 5 s later:\n${now}`
      : `the client network is not as it was before connect (still so 5 s later):\n${later}`,
  );
}

/** The direct children of a process. */
export function children(pid: number): number[] {
  const out: number[] = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}

export { processRunning as alive } from '../window/webdriver';

export const sleep = (ms: number) => new Promise((t) => setTimeout(t, ms));
