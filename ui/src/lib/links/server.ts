import type { Profile } from '$lib/state/profile';
import { parseAmneziaWg } from './amneziawg';
import type { HostPort } from './endpoint';
import { parseHysteria2 } from './hysteria2';
import { parseVless } from './vless';

/** The profile's server host and port, or null when there is no profile or its text does not parse. */
export function serverEndpointOf(profile: Pick<Profile, 'kind' | 'rawConfig'> | null | undefined): HostPort | null {
  if (!profile) return null;
  try {
    switch (profile.kind) {
      case 'vless': {
        const { host, port } = parseVless(profile.rawConfig);
        return { host, port };
      }
      case 'hysteria2': {
        const { host, port } = parseHysteria2(profile.rawConfig);
        return { host, port };
      }
      default: {
        const { host, port } = parseAmneziaWg(profile.rawConfig).endpoint;
        return { host, port };
      }
    }
  } catch {
    return null;
  }
}
