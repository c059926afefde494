// How the home screen writes the live figures.

/** Bytes per second in the largest binary unit below 1024 of it; the decimal mark is a point. */
export function formatSpeed(bps: number): string {
  const v = Number.isFinite(bps) && bps > 0 ? bps : 0;
  if (v < 1024) return `${Math.round(v)} B/s`;
  if (v < 1024 ** 2) return `${(v / 1024).toFixed(1)} KB/s`;
  if (v < 1024 ** 3) return `${(v / 1024 ** 2).toFixed(2)} MB/s`;
  return `${(v / 1024 ** 3).toFixed(2)} GB/s`;
}

/** Hours, minutes and seconds, two digits at least each; hours never wrap. */
export function formatDuration(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** A ping of 0 means none measured yet. */
export function formatPing(ms: number): string {
  return ms > 0 ? `${ms} мс` : '—';
}
