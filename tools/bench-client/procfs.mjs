// What a program and every process it started cost: PSS and CPU time, read from /proc.
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

export const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

/** Fields of /proc/<pid>/stat after the command name: [state, ppid, …]. */
function statFields(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

export function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** The process and all its descendants that are alive now. */
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const f = statFields(entry);
    if (!f) continue;
    const ppid = Number(f[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    if (!statFields(pid)) continue;
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

/** Proportional set size of one process in bytes (0 when it is gone). */
export function pssOf(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

export function treePss(root) {
  return processTree(root).reduce((sum, pid) => sum + pssOf(pid), 0);
}

/** User plus system CPU time of one process, in clock ticks. */
export function cpuTicks(pid) {
  const f = statFields(pid);
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
  return f ? Number(f[11]) + Number(f[12]) : 0;
}

/**
 * CPU share of one core used by the tree over `ms`, per process name as well. Processes that
 * start or end inside the window count with what they used while seen at both ends.
 */
export async function treeCpu(root, ms) {
  const before = new Map(processTree(root).map((pid) => [pid, cpuTicks(pid)]));
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, ms));
  const seconds = (performance.now() - t0) / 1000;
  const byName = {};
  let total = 0;
  for (const pid of processTree(root)) {
    const used = (cpuTicks(pid) - (before.get(pid) ?? 0)) / CLOCK_TICKS;
    total += used;
    const name = commandName(pid);
    byName[name] = (byName[name] ?? 0) + used / seconds;
  }
  return { share: total / seconds, byName };
}

export function loadAverage() {
  try {
    return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  } catch {
    return '?';
  }
}
