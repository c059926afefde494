import { describe, expect, it } from 'vitest';
import { BREATH_MS, BREATH_STEPS, breathAt } from './breathing';

// The outer ring's edge sits 120 px from the centre.
const EDGE_PX = 120;

describe('breathing steps', () => {
  it('swells to 101.5 % at mid-breath and is back at rest when the breath ends', () => {
    expect(breathAt(0).scale).toBe(1);
    expect(breathAt(BREATH_MS / 2).scale).toBeCloseTo(1.015, 10);
    expect(breathAt(BREATH_MS - 1).scale).toBe(1);
    expect(breathAt(BREATH_MS + BREATH_MS / 2).scale).toBeCloseTo(1.015, 10);
  });

  it('changes twelve times a breath, in order, each change moving the edge by 0.3 px', () => {
    expect(BREATH_STEPS).toHaveLength(12);
    let previous = breathAt(0).scale;
    let at = -1;
    for (const step of BREATH_STEPS) {
      expect(step.at).toBeGreaterThan(at);
      at = step.at;
      const scale = breathAt(step.at).scale;
      expect(Math.abs(scale - previous) * EDGE_PX).toBeCloseTo(0.3, 6);
      previous = scale;
    }
    expect(at).toBeLessThan(BREATH_MS);
  });

  it('steps fastest in the middle of the swell and slowest at the turns, like the eased curve', () => {
    const gaps = BREATH_STEPS.slice(1, 6).map((s, i) => s.at - BREATH_STEPS[i].at);
    expect(Math.min(...gaps)).toBe(gaps[2]);
    // The first change comes after the rest, the rings hold full swell across the turn.
    expect(BREATH_STEPS[0].at).toBeGreaterThan(gaps[2] * 1.5);
    expect(BREATH_STEPS[6].at - BREATH_STEPS[5].at).toBeGreaterThan(gaps[2] * 3);
  });

  // The timer sleeps for holdMs: it must wake exactly on the next change, never spin.
  it.each([0, 1, 504, 505, 1200, 2500, 3000, 4494, 4495, 4999, 5000, 12_345])(
    'at %i ms the scale holds until the next change and no longer',
    (t) => {
      const { scale, holdMs } = breathAt(t);
      expect(holdMs).toBeGreaterThan(0);
      expect(breathAt(t + holdMs - 1).scale).toBe(scale);
      expect(breathAt(t + holdMs).scale).not.toBe(scale);
    },
  );
});
