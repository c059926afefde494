// The connected button's breathing: the outer and inner rings swell to 101.5 % and back every
// 5 s, eased in and out.
//
// Every change of the rings repaints the whole button, and while a CSS animation runs the web
// view wakes on every display frame even when the value only changes now and then. So the
// motion is stepped and driven by a timer: the rings change only when the eased curve has
// moved the outer ring's edge (120 px from the centre) by another 0.3 px, which gives twelve
// changes per breath, and the page sleeps in between. A step of 0.3 px is what a change every
// 250 ms would move the edge in the middle of the swell; near the turns, where the curve is
// flat, such changes would move it by under 0.1 px, and those are the ones left out.

export const BREATH_MS = 5000;
export const BREATH_SWELL = 0.015;
/** Levels between rest and full swell: 1.8 px of travel in steps of 0.3 px. */
export const BREATH_LEVELS = 6;

// CSS ease-in-out, cubic-bezier(0.42, 0, 0.58, 1).
const bezier = (p1: number, p2: number, t: number) => 3 * (1 - t) ** 2 * t * p1 + 3 * (1 - t) * t ** 2 * p2 + t ** 3;

/** The progress (0…1) at which the eased swell reaches `y` (0…1). */
function easedProgressAt(y: number): number {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (bezier(0, 1, mid) < y) lo = mid;
    else hi = mid;
  }
  return bezier(0.42, 0.58, (lo + hi) / 2);
}

/**
 * Moments (ms into the breath) at which the rings change, with the level they take then.
 * A level is taken where the eased curve crosses the middle between it and its neighbour, so
 * the stepped ring never strays from the smooth one by more than half a step.
 */
export const BREATH_STEPS: readonly { at: number; level: number }[] = (() => {
  const half = BREATH_MS / 2;
  const steps: { at: number; level: number }[] = [];
  for (let level = 1; level <= BREATH_LEVELS; level++)
    steps.push({ at: Math.round(half * easedProgressAt((level - 0.5) / BREATH_LEVELS)), level });
  for (let level = BREATH_LEVELS - 1; level >= 0; level--)
    steps.push({ at: Math.round(BREATH_MS - half * easedProgressAt((level + 0.5) / BREATH_LEVELS)), level });
  return steps;
})();

/** The rings' scale at `elapsed` ms into the motion, and how long it holds. */
export function breathAt(elapsed: number): { scale: number; holdMs: number } {
  const t = ((elapsed % BREATH_MS) + BREATH_MS) % BREATH_MS;
  let level = 0;
  let next = BREATH_MS + BREATH_STEPS[0].at;
  for (const step of BREATH_STEPS) {
    if (step.at > t) {
      next = step.at;
      break;
    }
    level = step.level;
  }
  return { scale: 1 + (BREATH_SWELL * level) / BREATH_LEVELS, holdMs: next - t };
}
