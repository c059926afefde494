// What a search for a working location leaves for the screens: the notice on the home screen,
// the location the user chose (kept while another carries the traffic), the locations found not
// to carry traffic, and the search's own account for the diagnostics report.
import { profiles } from '$lib/state';
import type { Profile } from '$lib/state/profile';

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
  /** Locations whose core carried nothing when last tried, with what was seen. */
  blocked = $state<Record<string, string>>({});
  events = $state<FailoverEvent[]>([]);
  /** The latest delays the locations page measured, by location key or Profile id. */
  delays: Record<string, number | null> = {};

  note(line: string, at = Date.now()): void {
    this.events = [...this.events, { at, line }].slice(-EVENTS_KEPT);
  }

  /** The user took the matter in hand: the move is no longer theirs to undo. */
  forgetMove(): void {
    this.notice = null;
    this.chosen = null;
  }
}

export const failover = new FailoverStore();
