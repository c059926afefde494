// Failures of the account backend requests. Every class carries its own `name`, so callers and
// logs can tell them apart after the value has crossed an `await` or a structured clone.
import type { Device } from '$lib/state/account';

export class BootstrapError extends Error {
  readonly code: string;
  readonly httpStatus: number;

  constructor(code: string, httpStatus: number) {
    super(`Bootstrap error: ${code} (HTTP ${httpStatus})`);
    this.name = 'BootstrapError';
    this.code = code;
    this.httpStatus = httpStatus;
  }
}

/** No HTTP answer at all; the detail names the kind of failure (or a client-made word). */
export class BootstrapNetworkError extends Error {
  readonly detail: string;

  constructor(detail: string) {
    super(`Bootstrap network error: ${detail}`);
    this.name = 'BootstrapNetworkError';
    this.detail = detail;
  }
}

/** The code has reached its device limit; the devices are offered for revocation. */
export class TooManyDevicesError extends Error {
  readonly devices: Device[];
  readonly limit: number;

  constructor(devices: Device[], limit: number) {
    super(`Too many devices (${devices.length}/${limit})`);
    this.name = 'TooManyDevicesError';
    this.devices = devices;
    this.limit = limit;
  }
}

/** Failures worth trying on the next base URL: no answer, or a gateway that could not reach it. */
export function isRetryableBackendError(error: unknown): boolean {
  if (error instanceof BootstrapNetworkError) return true;
  if (error instanceof BootstrapError) {
    return error.httpStatus === 502 || error.httpStatus === 503 || error.httpStatus === 504;
  }
  return false;
}

/** The word a failed fetch leaves behind: the platform's name for the failure, if it gives one. */
export function networkFailureKind(error: unknown): string {
  if (error && typeof error === 'object') {
    const name = (error as { name?: unknown }).name;
    if (typeof name === 'string' && name.trim() !== '') return name;
  }
  return 'fetch_failed';
}
