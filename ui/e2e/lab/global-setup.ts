// A run's last word on its namespaces: whatever a crashed test file left of the lab is removed
// here, and said, so a leak is seen rather than piling up on the machine. Only this run's labs:
// another run on the same machine (another worktree's) keeps its own.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { labUnavailable, RUN_VARIABLE, runNamespaces } from '../../../tools/lab/lab.mjs';

export default function setup(): () => void {
  if (labUnavailable()) return () => {};
  // The test files' processes inherit it; their labs' names begin with it.
  const run = `r${randomBytes(2).toString('hex')}`;
  process.env[RUN_VARIABLE] = run;
  return () => {
    for (const ns of runNamespaces(run)) {
      console.error(`the lab left namespace ${ns}; removing it`);
      try {
        execFileSync('ip', ['netns', 'del', ns]);
      } catch {
        // Already gone, or never to be removed by us: nothing more to do at the end of a run.
      }
    }
  };
}
