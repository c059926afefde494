// Pure rules of the connection controller: what a state and an answer lead to.
// The runner in controller.ts carries the decisions out.

import type { ConnectionStats, HostStatus } from '$lib/host';
import type { ConnectionState } from '$lib/state';
import { carriesTraffic } from './trust';

/** Waits before the four automatic reconnection attempts, in order. */
export const RECONNECT_DELAYS_MS: readonly number[] = [2000, 4000, 8000, 15000];
export const STATUS_POLL_MS = 500;

export const RECONNECT_FAILED_MESSAGE =
  'Не удалось переподключиться автоматически. Нажмите кнопку, чтобы попробовать снова.';

/** The message after the last attempt, with what that attempt saw when it is known. */
export function reconnectFailedMessage(lastSaw: string | null): string {
  const saw = lastSaw?.trim() ?? '';
  if (saw === '') return RECONNECT_FAILED_MESSAGE;
  return `${RECONNECT_FAILED_MESSAGE} Последняя попытка: ${saw}${/[.!?…]$/.test(saw) ? '' : '.'}`;
}

/** Wait before reconnection attempt `attempt` (0-based); null once the attempts are used up. */
export function reconnectDelay(attempt: number): number | null {
  return attempt >= 0 && attempt < RECONNECT_DELAYS_MS.length ? RECONNECT_DELAYS_MS[attempt] : null;
}

export type StatusAction = { kind: 'ignore' } | { kind: 'reconnect' } | { kind: 'recovered' } | { kind: 'set'; state: HostStatus };

/** The stored figures the status rule reads. */
export type StoredHealth = Pick<ConnectionStats, 'tunnelHealthy' | 'tunnelVerified'>;

/** What an answer of the host's status poll does to the front end's state. */
export function onHostStatus(state: ConnectionState, status: HostStatus, stored: StoredHealth): StatusAction {
  // A reconnection whose old core carries traffic again has nothing left to do; the loop takes
  // this only while it waits, never while an attempt of its own is starting a core.
  if (state === 'reconnecting') return carriesTraffic(status, stored) ? { kind: 'recovered' } : { kind: 'ignore' };
  // A transition in progress or a reported failure is owned by whoever started it.
  if (state === 'error' || state === 'connecting' || state === 'disconnecting') {
    return { kind: 'ignore' };
  }
  if (state === 'connected' && status === 'disconnected') return { kind: 'reconnect' };
  if (state === 'connected' && !stored.tunnelHealthy) return { kind: 'reconnect' };
  return { kind: 'set', state: status };
}

export type ToggleAction = 'open-locations' | 'connect' | 'disconnect' | 'none';

/**
 * What the main button does in a given state. A start still being verified and a reconnection
 * can both be stopped: either may go on for a long while.
 */
export function toggleAction(state: ConnectionState, hasActiveProfile: boolean): ToggleAction {
  if (state === 'disconnected' || state === 'error') return hasActiveProfile ? 'connect' : 'open-locations';
  if (state === 'connected' || state === 'connecting' || state === 'reconnecting') return 'disconnect';
  return 'none';
}

/** The main button waits: only a stop under way cannot be taken back. */
export function isBusyState(state: ConnectionState): boolean {
  return state === 'disconnecting';
}

/**
 * The text a failure leaves in `errorMessage`: a host command's error text as the host gave it
 * (the binding hands those over as plain text), an error raised in the front end as its kind
 * name, a colon, a blank and its message.
 */
export function failureText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return `${err.name}: ${err.message}`;
  return String(err);
}
