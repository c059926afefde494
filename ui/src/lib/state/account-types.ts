// Shapes of the account backend's records as the stores hold them. The account client owns the
// full definitions; these are structurally the same so either can be assigned to the other.

export interface Device {
  device_id: string;
  name: string;
  status: 'active' | 'revoked' | string;
  registered_at: string;
}

export type SubscriptionStatus = 'active' | 'expiring' | 'expired' | 'none' | 'unknown';

export interface Subscription {
  status: SubscriptionStatus;
  plan?: string;
  expiresAt?: string;
  daysLeft: number;
  renewUrl?: string;
}

/** What the client knows when no backend has given a usable answer. */
export const UNKNOWN_SUBSCRIPTION: Readonly<Subscription> = Object.freeze({ status: 'unknown', daysLeft: 0 });
