// When a core counts as carrying traffic. A core that `connect` reports started may still carry
// nothing (a server that is down, a wrong key, a blocked port); the host tests the tunnel with
// requests through the core and says in `get_stats` whether one has passed. These rules turn
// those answers into a verdict. They hold no timers and touch no store: the runner hands in each
// answer and the time it arrived.

import type { ConnectionStats, HostStatus } from '$lib/host';

/** How long a started core has to pass a request before its start counts as failed. */
export const VERIFY_LIMIT_MS = 10_000;
/** How often the host's answer is asked for while a start is being verified. */
export const VERIFY_POLL_MS = 250;

/** What the checks saw when the host has not said: the usual cause, a server that is silent. */
export const SILENT_SERVER = 'сервер не отвечает';

const UNTRUSTED = 'трафик не проходит через туннель: ';

/** The members of the host's figures these rules read. */
export type TrustFigures = Pick<ConnectionStats, 'tunnelVerified' | 'checkFailure'>;

/** A start being verified: when `connect` answered, and the latest failure the host's checks reported. */
export interface Verification {
  readonly since: number;
  readonly seen: string;
}

/** A failed step carries what the checks last reported, empty when they reported nothing. */
export type VerifyStep =
  | { kind: 'verified' }
  | { kind: 'waiting'; verification: Verification }
  | { kind: 'failed'; seen: string };

export function beginVerification(now: number): Verification {
  return { since: now, seen: '' };
}

/**
 * One answer of the host (null when the request failed or brought nothing in time) at time
 * `now`. A verified answer counts even at the limit; a missing one is "not yet". A search for
 * a working location gives each candidate a shorter limit.
 */
export function stepVerification(v: Verification, answer: TrustFigures | null, now: number, limitMs = VERIFY_LIMIT_MS): VerifyStep {
  if (answer?.tunnelVerified === true) return { kind: 'verified' };
  const reported = typeof answer?.checkFailure === 'string' ? answer.checkFailure.trim() : '';
  const seen = reported !== '' ? reported : v.seen;
  if (now - v.since >= limitMs) return { kind: 'failed', seen };
  return { kind: 'waiting', verification: { since: v.since, seen } };
}

/** A failed verification as a clause, in lower case: "трафик не проходит через туннель: …". */
export function untrustedReason(seen: string): string {
  return UNTRUSTED + (seen.trim() || SILENT_SERVER);
}

/** A failed verification as the message of a connection that ended in error. */
export function untrustedMessage(seen: string): string {
  const reason = untrustedReason(seen);
  return reason.charAt(0).toUpperCase() + reason.slice(1);
}

/** The host's core runs and carries traffic: a tunnel that came back by itself. */
export function carriesTraffic(status: HostStatus, figures: Pick<ConnectionStats, 'tunnelHealthy' | 'tunnelVerified'>): boolean {
  return status === 'connected' && figures.tunnelHealthy === true && figures.tunnelVerified === true;
}
