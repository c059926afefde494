// One connection profile. Stored as the raw link or configuration text and parsed again on
// every use; members other than these pass through load and save untouched.
export type ProfileKind = 'vless' | 'hysteria2' | 'amneziawg';

export interface Profile {
  id: string;
  name: string;
  locationId?: string;
  country: string;
  city: string;
  address: string;
  transport: string;
  rawConfig: string;
  kind: ProfileKind;
  relayConfigs?: string[];
  [extra: string]: unknown;
}
