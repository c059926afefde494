// The rooms of the front end and which may use which. A folder imports only from its own
// files and from rows below its own; no two files import each other, directly or round a loop.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const LAYERS: readonly (readonly string[])[] = [
  // Helpers that know nothing of the product, and the deployment settings.
  ['lib/base', 'lib/settings'],
  // The seam to the host: the shell host over the bridge, the preview host without one.
  ['lib/host'],
  // The stores, the saved state and the data they hold.
  ['lib/state'],
  // Share links and quick locations; the account backend and support clients.
  ['lib/links', 'lib/api'],
  // The core configuration builder; the diagnostics checks; the update flow; the names and
  // groups of locations.
  ['lib/config', 'lib/diagnostics', 'lib/update', 'lib/places'],
  // The connection controller, its rules and the start-up order.
  ['lib/connection'],
  // Sign-in and the account flows, which connect and disconnect.
  ['lib/account'],
  // The rules and flows of the locations page and the preference pages.
  ['lib/locations', 'lib/preferences'],
  ['components'],
  ['screens'],
  // The root component and the entry.
  ['app'],
];

const SRC = dirname(fileURLToPath(import.meta.url));
const RESOLVE_ENDINGS = ['', '.ts', '.svelte.ts', '.svelte', '/index.ts'];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|svelte)$/.test(name) ? [path] : [];
  });
}

/** The file an import names, or null for a package or a file outside the front end's sources. */
function target(from: string, spec: string): string | null {
  let base: string;
  if (spec === '$lib' || spec.startsWith('$lib/')) base = join(SRC, 'lib', spec.slice(4));
  else if (spec.startsWith('.')) base = resolve(dirname(from), spec);
  else return null;
  if (relative(SRC, base).startsWith('..')) return null;
  for (const ending of RESOLVE_ENDINGS) {
    const path = base + ending;
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  throw new Error(`${relative(SRC, from)}: cannot find "${spec}"`);
}

const IMPORT = /(?:import|export)\s[^'";]*?from\s+['"]([^'"]+)['"]|import\s+['"]([^'"]+)['"]|vi\.mock\(\s*['"]([^'"]+)['"]/g;

function importGraph(): Map<string, Set<string>> {
  const graph = new Map<string, Set<string>>();
  for (const file of sourceFiles(SRC)) {
    const deps = new Set<string>();
    for (const m of readFileSync(file, 'utf8').matchAll(IMPORT)) {
      const to = target(file, m[1] ?? m[2] ?? m[3]);
      if (to !== null && to !== file) deps.add(to);
    }
    graph.set(relative(SRC, file), new Set([...deps].map((d) => relative(SRC, d))));
  }
  return graph;
}

function folderOf(file: string): string {
  const parts = file.split('/');
  if (parts[0] === 'lib') return parts.length > 2 ? `lib/${parts[1]}` : 'lib/base';
  return parts.length > 1 ? parts[0] : 'app';
}

function rowOf(folder: string): number {
  return LAYERS.findIndex((row) => row.includes(folder));
}

/** Groups of files that reach each other through imports (Tarjan's strongly connected components). */
function loops(graph: Map<string, Set<string>>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) === index.get(v)) {
      const group: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) found.push(group.sort());
    }
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found;
}

describe('layers of the front end', () => {
  const graph = importGraph();

  it('every folder has its row', () => {
    const folders = new Set([...graph.keys()].map(folderOf));
    expect([...folders].filter((f) => rowOf(f) < 0).map((f) => `${f}: add it to a row of LAYERS`)).toEqual([]);
  });

  it('no file imports from its own row or above, outside its own folder', () => {
    const upward: string[] = [];
    for (const [from, deps] of graph) {
      for (const to of deps) {
        const a = folderOf(from);
        const b = folderOf(to);
        if (a !== b && rowOf(b) >= rowOf(a)) upward.push(`${from} -> ${to}`);
      }
    }
    expect(upward).toEqual([]);
  });

  it('no two files import each other, directly or round a loop', () => {
    expect(loops(graph)).toEqual([]);
  });

  it.each([
    ['a loop', { 'a.ts': ['b.ts'], 'b.ts': ['c.ts'], 'c.ts': ['a.ts'], 'd.ts': ['a.ts'] }, [['a.ts', 'b.ts', 'c.ts']]],
    ['a chain', { 'a.ts': ['b.ts'], 'b.ts': ['c.ts'], 'c.ts': [] }, []],
  ])('the loop finder sees %s', (_l, edges, want) => {
    const g = new Map(Object.entries(edges).map(([k, v]) => [k, new Set(v)]));
    expect(loops(g)).toEqual(want);
  });
});
