// Pure rules of the connection controller: what a state and an answer lead to.
// The runner in controller.ts carries the decisions out.

import type { HostStatus } from '$lib/host';
import type { ConnectionState } from '$lib/state';

/** Waits before the four automatic reconnection attempts, in order. */
export const RECONNECT_DELAYS_MS: readonly number[] = [2000, 4000, 8000, 15000];
export const STATUS_POLL_MS = 500;

export const RECONNECT_FAILED_MESSAGE =
  'Не удалось переподключиться автоматически. Нажмите кнопку, чтобы попробовать снова.';

/** Wait before reconnection attempt `attempt` (0-based); null once the attempts are used up. */
export function reconnectDelay(attempt: number): number | null {
  return attempt >= 0 && attempt < RECONNECT_DELAYS_MS.length ? RECONNECT_DELAYS_MS[attempt] : null;
}

export type StatusAction = { kind: 'ignore' } | { kind: 'reconnect' } | { kind: 'set'; state: HostStatus };

/** What an answer of the host's status poll does to the front end's state. */
export function onHostStatus(state: ConnectionState, status: HostStatus, storedHealthy: boolean): StatusAction {
  // A transition in progress or a reported failure is owned by whoever started it.
  if (state === 'error' || state === 'connecting' || state === 'disconnecting' || state === 'reconnecting') {
    return { kind: 'ignore' };
  }
  if (state === 'connected' && status === 'disconnected') return { kind: 'reconnect' };
  if (state === 'connected' && !storedHealthy) return { kind: 'reconnect' };
  return { kind: 'set', state: status };
}

export type ToggleAction = 'open-locations' | 'connect' | 'disconnect' | 'none';

/** What the main button does in a given state. */
export function toggleAction(state: ConnectionState, hasActiveProfile: boolean): ToggleAction {
  if (state === 'disconnected' || state === 'error') return hasActiveProfile ? 'connect' : 'open-locations';
  if (state === 'connected' || state === 'reconnecting') return 'disconnect';
  return 'none';
}

export function isBusyState(state: ConnectionState): boolean {
  return state === 'connecting' || state === 'disconnecting' || state === 'reconnecting';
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
