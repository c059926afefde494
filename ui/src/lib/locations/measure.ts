// Delay measurement of the locations page: TCP connect time to each location's server.
import type { TcpProbe } from '$lib/host';
import type { HostPort } from '$lib/links';
import type { Profile } from '$lib/state/profile';
import { type LocationGroup, probeProfile } from '$lib/places/groups';

/** Milliseconds, or null when the server could not be measured. */
export type Delays = Record<string, number | null>;

export interface ProbeDeps {
  serverEndpointOf(profile: Profile): HostPort | null;
  probeTcp(host: string, port: number): Promise<TcpProbe>;
}

/** The connect time to a Profile's server; null for no server, a failure or a zero time. */
export async function pingProfile(profile: Profile, deps: ProbeDeps): Promise<number | null> {
  const endpoint = deps.serverEndpointOf(profile);
  if (!endpoint) return null;
  try {
    const answer = await deps.probeTcp(endpoint.host, endpoint.port);
    return answer && answer.ok && answer.ms > 0 ? answer.ms : null;
  } catch {
    return null;
  }
}

/**
 * Probes one group after another and then one quick location after another, never two at
 * once, so the probes do not skew each other's times.
 */
export async function measureDelays(groups: readonly LocationGroup[], quick: readonly Profile[], deps: ProbeDeps): Promise<Delays> {
  const delays: Delays = {};
  for (const group of groups) {
    const target = probeProfile(group);
    delays[group.key] = target ? await pingProfile(target, deps) : null;
  }
  for (const profile of quick) delays[profile.id] = await pingProfile(profile, deps);
  return delays;
}
