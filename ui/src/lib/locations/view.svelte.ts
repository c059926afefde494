// What the locations page holds while it is shown: statuses, delays, the running marks and the
// last refresh's outcome. Leaving the page drops it; a measurement still running then ends unseen.
import type { LocationStatus } from '$lib/api';
import type { Profile } from '$lib/state/profile';
import { groupByLocation } from '$lib/places/groups';
import { type Delays, type ProbeDeps, measureDelays } from './measure';

export const REFRESH_FAILED = 'Не удалось обновить список';

export interface LocationsDeps extends ProbeDeps {
  fetchLocationStatus(): Promise<Map<string, LocationStatus>>;
  switchLocation(profile: Profile): Promise<void>;
  /** Loads the list again from the backend; answers the number of Profiles received. */
  refreshProfiles(): Promise<number>;
  /** Leads a client set up without a code to the sign-in screen. */
  signOut(): Promise<void>;
  /** The user's Profiles and the active one, as they are at the moment of asking. */
  profiles: { readonly imported: readonly Profile[]; readonly active: Profile | null; readonly missingLocations: number };
  quickProfiles: readonly Profile[];
  /** Keeps the delays past the page's life: a search for a working location orders by them. */
  measured?(delays: Delays): void;
}

/** The outcome line of a successful refresh. */
export function refreshOutcome(groupCount: number, missing: number): string {
  return missing > 0
    ? `Доступно локаций: ${groupCount}. Ещё ${missing} сейчас не отвечает — попробуйте обновить позже.`
    : `Список обновлён — доступно локаций: ${groupCount}`;
}

function failureMessage(err: unknown): string {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
  return message.trim() !== '' ? message : REFRESH_FAILED;
}

export class LocationsView {
  statuses = $state<Map<string, LocationStatus>>(new Map());
  delays = $state<Delays>({});
  measuring = $state(false);
  refreshing = $state(false);
  message = $state<string | null>(null);
  switchingId = $state<string | null>(null);
  private left = false;

  constructor(private readonly deps: LocationsDeps) {}

  /** The page was left: nothing that finishes later may show up any more. */
  leave(): void {
    this.left = true;
  }

  async measure(): Promise<void> {
    if (this.measuring) return;
    this.measuring = true;
    try {
      const statuses = await this.deps.fetchLocationStatus().catch(() => new Map<string, LocationStatus>());
      if (this.left) return;
      this.statuses = statuses;
      const groups = groupByLocation(this.deps.profiles.imported);
      const delays = await measureDelays(groups, this.deps.quickProfiles, this.deps);
      this.deps.measured?.(delays);
      if (!this.left) this.delays = delays;
    } catch {
      // A failed measurement shows nothing; the next opening or refresh measures again.
    } finally {
      this.measuring = false;
    }
  }

  async choose(profile: Profile): Promise<void> {
    if (this.deps.profiles.active?.id === profile.id || this.switchingId !== null) return;
    this.switchingId = profile.id;
    try {
      await this.deps.switchLocation(profile);
    } catch {
      // The connection state tells how the switch went.
    } finally {
      this.switchingId = null;
    }
  }

  async refresh(): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    this.message = null;
    try {
      await this.deps.refreshProfiles();
      if (this.left) return;
      void this.measure();
      const count = groupByLocation(this.deps.profiles.imported).length;
      this.message = refreshOutcome(count, this.deps.profiles.missingLocations);
    } catch (err) {
      if (!this.left) this.message = failureMessage(err);
    } finally {
      this.refreshing = false;
    }
  }
}
