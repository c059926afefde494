// What a search for a working location leaves for the screens: the notice on the home screen,
// the location the user chose (kept while another carries the traffic) and what its latest test
// told, the locations found not to carry traffic, and the search's own account for the
// diagnostics report.
import { profiles } from '$lib/state';
import type { Profile } from '$lib/state/profile';
import { type ReturnSeen, UNKNOWN } from './return-check';

export interface FailoverEvent {
  readonly at: number;
  readonly line: string;
}

/** The account kept for the diagnostics report: the latest events, the oldest dropped. */
export const EVENTS_KEPT = 50;

class FailoverStore {
  /** Where the user now is and why; null when nothing moved. */
  notice = $state<string | null>(null);
  /** The user's own choice while a location the search found carries the traffic. */
  get chosen(): Profile | null {
    return profiles.chosen;
  }
  set chosen(p: Profile | null) {
    profiles.chosen = p;
  }
  /** What the latest test of the chosen location told. */
  returnSeen = $state<ReturnSeen>(UNKNOWN);
  /** The kind of test answer the user put away with the notice; a different answer shows again. */
  dismissed = $state<ReturnSeen['kind'] | null>(null);
  /** Locations whose core carried nothing when last tried, with what was seen. */
  blocked = $state<Record<string, string>>({});
  events = $state<FailoverEvent[]>([]);
  /** The latest delays the locations page measured, by location key or Profile id. */
  delays: Record<string, number | null> = {};

  note(line: string, at = Date.now()): void {
    this.events = [...this.events, { at, line }].slice(-EVENTS_KEPT);
  }

  tell(seen: ReturnSeen): void {
    if (seen.kind !== this.returnSeen.kind) this.dismissed = null;
    this.returnSeen = seen;
  }

  /** The user read the notice: it goes, and comes back only with news of their location. */
  dismiss(): void {
    this.notice = null;
    this.dismissed = this.returnSeen.kind;
  }

  /** The user took the matter in hand: the move is no longer theirs to undo. */
  forgetMove(): void {
    this.notice = null;
    this.chosen = null;
    this.returnSeen = UNKNOWN;
    this.dismissed = null;
  }
}

export const failover = new FailoverStore();
