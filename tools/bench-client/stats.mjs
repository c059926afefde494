// Order statistics of the measured samples.

/** The p-th percentile (0..100) by the nearest-rank rule; NaN for no samples. */
export function percentile(samples, p) {
  const xs = samples.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (xs.length === 0) return NaN;
  const rank = Math.ceil((p / 100) * xs.length);
  return xs[Math.min(xs.length, Math.max(1, rank)) - 1];
}

export const median = (samples) => percentile(samples, 50);

/** Gaps between consecutive instants: one whole round trip each when calls run back to back. */
export function gaps(instants) {
  const out = [];
  for (let i = 1; i < instants.length; i++) out.push(instants[i] - instants[i - 1]);
  return out;
}
