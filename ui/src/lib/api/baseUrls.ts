import { settings } from '$lib/settings';
import { BootstrapNetworkError, isRetryableBackendError } from './errors';
import type { RequestLimits } from './http';

/** Where the development backend listens; used when the deployment names no backend. */
export const FALLBACK_BASE_URL = 'http://127.0.0.1:8080';

export interface BackendUrlSettings {
  domesticBaseUrl: string;
  bootstrapBaseUrl: string;
}

/** Options every backend request accepts; tests point `baseUrls` at their own servers and shorten the limits. */
export interface BackendRequestOptions extends RequestLimits {
  baseUrls?: readonly string[];
}

function trimOneSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

/** The base URLs to try, in order. Built afresh on every call. */
export function backendBaseUrls(config: BackendUrlSettings = settings): string[] {
  const candidates = [config.domesticBaseUrl, config.bootstrapBaseUrl]
    .filter((url): url is string => typeof url === 'string' && url !== '')
    .map(trimOneSlash);
  if (candidates.length === 0) return [FALLBACK_BASE_URL];
  return [...new Set(candidates)];
}

export function resolveBaseUrls(options?: BackendRequestOptions): readonly string[] {
  return options?.baseUrls ?? backendBaseUrls();
}

/**
 * Runs `request` against each base URL in order until one gives a result. Retryable failures
 * pass on to the next URL; the last of them is raised when all fail. Anything else is final.
 */
export async function withBackendFailover<T>(
  request: (baseUrl: string) => Promise<T>,
  baseUrls: readonly string[] = backendBaseUrls(),
): Promise<T> {
  let lastFailure: unknown = new BootstrapNetworkError('all_backends_unreachable');
  for (const baseUrl of baseUrls) {
    try {
      return await request(baseUrl);
    } catch (error) {
      if (!isRetryableBackendError(error)) throw error;
      lastFailure = error;
    }
  }
  throw lastFailure;
}
