// Whether the location the user chose works again while another stands in for it. The stand-in's
// configuration carries the chosen location beside it (config: RETURN_CHECK_TAG), and the host
// tests that outbound outside the tunnel at a modest pace. Only a passed test turns the notice
// into an offer to go back; nothing here ever moves the user: going back is theirs to press.

import type { Clock, OutboundTest } from '$lib/host';

/** The pace between tests when the host names none: each one reaches a server outside the tunnel. */
export const RETURN_CHECK_MS = 60_000;
/**
 * Passes in a row before the way back is offered. A location the censor slows rather than
 * blocks passes a test now and then — 2 of 10 in the lab at 2 KB/s with half the packets lost,
 * never two running — and going back there would carry nothing again.
 */
export const PASSES_FOR_OFFER = 3;
/** The pause before a test that would confirm a pass: confirming costs seconds, not minutes. */
export const CONFIRM_MS = 5_000;

/** What the latest test of the chosen location told. */
export type ReturnSeen =
  // No test has answered since the move.
  | { kind: 'unknown' }
  | { kind: 'unreachable'; seen: string }
  | { kind: 'reachable'; ms: number }
  // The location cannot be tested from here (not carried beside the one in use, no host).
  | { kind: 'untestable' };

export const UNKNOWN: ReturnSeen = { kind: 'unknown' };

/** A test's answer as the notice reads it; a host that could not be asked leaves nothing to test. */
export function seenOf(answer: OutboundTest | null): ReturnSeen {
  if (!answer || answer.absent) return { kind: 'untestable' };
  if (answer.ok) return { kind: 'reachable', ms: answer.ms };
  return { kind: 'unreachable', seen: answer.error };
}

export interface ReturnView {
  /** The line under the notice about the chosen location; null for none. */
  line: string | null;
  /** The text of the button that takes the user back; null for no button. */
  button: string | null;
  /** The offer stands on its own: shown even after the notice was put away. */
  offer: boolean;
}

const NOTHING: ReturnView = { line: null, button: null, offer: false };

/**
 * What the home screen says about the location the user chose (`chosen`, by its display name),
 * given the latest test. Nothing while the tunnel does not carry traffic: the state says so, and
 * a switch then would only add to it. A location not known to work gets no button: pressing it
 * would take the user to a location that carries nothing, and the locations page still lets
 * them pick it by hand. A location that cannot be tested keeps the plain way back it always had.
 */
export function returnView(chosen: string | null, connected: boolean, seen: ReturnSeen): ReturnView {
  if (chosen === null || !connected) return NOTHING;
  switch (seen.kind) {
    case 'reachable':
      return { line: `Ваша локация ${chosen} снова доступна — вернуться?`, button: 'Вернуться', offer: true };
    case 'untestable':
      return { line: null, button: `Вернуться: ${chosen}`, offer: false };
    default:
      return { line: `Ваша локация ${chosen} пока недоступна — предложим вернуться, когда она заработает.`, button: null, offer: false };
  }
}

export interface ReturnWatchDeps {
  /** One test of the chosen location through the running core; rejects when the host cannot be asked. */
  test(): Promise<OutboundTest>;
  /** The user is away from their own location on a tunnel that carries traffic. */
  away(): boolean;
  /** What the latest test told. */
  seen(seen: ReturnSeen): void;
  clock: Clock;
}

export interface ReturnWatch {
  /** A move just happened: what was known is forgotten and a test runs at once. */
  moved(): void;
  stop(): void;
}

/**
 * Tests the chosen location while the user is away from it: at once after a move, then at the
 * pace the host names; a pass is told only once PASSES_FOR_OFFER tests in a row have passed,
 * the ones that confirm it run a short pause apart. While the user is not away it only looks
 * again at the pace.
 */
export function startReturnWatch(deps: ReturnWatchDeps): ReturnWatch {
  let timer: unknown = null;
  // Counts moves and stops: an answer to a test begun before the latest one is not told.
  let round = 0;
  let passes = 0;
  let stopped = false;

  function schedule(ms: number): void {
    if (stopped) return;
    if (timer !== null) deps.clock.clearTimeout(timer);
    timer = deps.clock.setTimeout(() => {
      timer = null;
      void check();
    }, ms);
  }

  async function check(): Promise<void> {
    if (!deps.away()) return schedule(RETURN_CHECK_MS);
    const mine = round;
    let answer: OutboundTest | null = null;
    try {
      answer = await deps.test();
    } catch {
      answer = null;
    }
    if (stopped || mine !== round) return;
    const seen = seenOf(answer);
    passes = seen.kind === 'reachable' ? passes + 1 : 0;
    const confirming = passes > 0 && passes < PASSES_FOR_OFFER;
    if (deps.away() && !confirming) deps.seen(seen);
    const next = answer && Number.isFinite(answer.nextCheckMs) && answer.nextCheckMs > 0 ? answer.nextCheckMs : RETURN_CHECK_MS;
    schedule(confirming ? Math.min(CONFIRM_MS, next) : next);
  }

  schedule(RETURN_CHECK_MS);
  return {
    moved() {
      round++;
      passes = 0;
      deps.seen(UNKNOWN);
      schedule(0);
    },
    stop() {
      stopped = true;
      round++;
      if (timer !== null) deps.clock.clearTimeout(timer);
      timer = null;
    },
  };
}
