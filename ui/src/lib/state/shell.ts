import * as host from '$lib/host';

export { isInsideShell } from '$lib/host';

/** Opens a web or mailto address with the system's handler, or in a new browser window in preview. */
export async function openExternal(url: string): Promise<void> {
  const viaHost = (host as { openExternal?: (url: string) => Promise<void> }).openExternal;
  if (typeof viaHost === 'function') return viaHost(url);
  window.open(url, '_blank', 'noopener,noreferrer');
}
