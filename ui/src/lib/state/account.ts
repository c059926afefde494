// What the front end knows about the account: its devices and its subscription, as the backend
// reports them.

export interface Device {
  device_id: string;
  name: string;
  status: 'active' | 'revoked' | string;
  registered_at: string;
  [extra: string]: unknown;
}

export type SubscriptionStatus = 'active' | 'expiring' | 'expired' | 'none' | 'unknown';

export interface Subscription {
  status: SubscriptionStatus;
  plan?: string;
  expiresAt?: string;
  daysLeft: number;
  renewUrl?: string;
}

/** What the client reports when no backend could say anything about the subscription. */
export const UNKNOWN_SUBSCRIPTION: Readonly<Subscription> = Object.freeze({ status: 'unknown', daysLeft: 0 });
