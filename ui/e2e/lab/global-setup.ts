// A run's last word on its namespaces: whatever a crashed test file left of the lab is removed
// here, and said, so a leak is seen rather than piling up on the machine.
import { execFileSync } from 'node:child_process';
import { labNamespaces, labUnavailable } from '../../../tools/lab/lab.mjs';

export default function setup(): () => void {
  if (labUnavailable()) return () => {};
  const before = new Set(labNamespaces());
  return () => {
    for (const ns of labNamespaces().filter((n) => !before.has(n))) {
      console.error(`the lab left namespace ${ns}; removing it`);
      try {
        execFileSync('ip', ['netns', 'del', ns]);
      } catch {
        // Already gone, or never to be removed by us: nothing more to do at the end of a run.
      }
    }
  };
}
