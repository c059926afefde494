// The program as a user starts it (no automation, so the web view keeps its data on disk as in
// the shipped build): the app data directory, which will hold the store and the core's
// configuration, is listable by the user alone and holds nothing of the web view's.
import { type ChildProcess, spawn } from 'node:child_process';
import {
  chmodSync,
  closeSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { binDir, processRunning, waitUntil } from './webdriver';

const ID = 'com.korrin.vpn.client.desktop';
const STORE_TEXT = '{"state":{"version":1}}';

/** Every copy under `dir` of the file the web view writes at each start. */
function webViewMarks(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && e.name === 'hsts-storage.sqlite')
    .map((e) => join(e.parentPath, e.name));
}

/** Waits until the web view has started and answers where it put its file. */
async function webViewStarted(home: string, output: string): Promise<string> {
  let marks: string[] = [];
  const seen = await waitUntil(() => (marks = webViewMarks(home)).length > 0, 30_000);
  expect(seen, readFileSync(output, 'utf8')).toBe(true);
  return marks.join(', ');
}

const mode = (path: string) => statSync(path).mode & 0o7777;

interface Start {
  home: string;
  dataDir: string;
  output: string;
  program: ChildProcess;
}

let running: Start | null = null;

/** Starts the program with a home of its own and the XDG variables unset, as in a user's session. */
function start(prepare: (home: string, dataDir: string) => void): Start {
  const home = mkdtempSync(join(tmpdir(), 'veyra-home-'));
  const dataDir = join(home, '.local', 'share', ID);
  prepare(home, dataDir);
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home };
  for (const name of ['XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_STATE_HOME']) delete env[name];
  const output = join(home, 'output.log');
  const fd = openSync(output, 'a');
  const program = spawn(join(binDir(), 'veyra'), [], { env, stdio: ['ignore', fd, fd] });
  closeSync(fd);
  running = { home, dataDir, output, program };
  return running;
}

afterEach(async () => {
  if (!running) return;
  const { program, home } = running;
  running = null;
  if (program.pid && processRunning(program.pid)) {
    program.kill('SIGTERM');
    if (!(await waitUntil(() => program.exitCode !== null || program.signalCode !== null, 10_000))) program.kill('SIGKILL');
  }
  rmSync(home, { recursive: true, force: true });
});

describe('the app data directory of a real start', () => {
  it.each([
    {
      name: 'a first start',
      prepare: () => undefined,
      store: null,
    },
    {
      name: 'a start over the directory an older version left readable, with the web view’s directories in it',
      prepare: (_: string, dataDir: string) => {
        for (const sub of ['storage', 'mediakeys']) mkdirSync(join(dataDir, sub), { recursive: true, mode: 0o755 });
        chmodSync(dataDir, 0o755);
        writeFileSync(join(dataDir, 'korrin.store.json'), STORE_TEXT, { mode: 0o600 });
      },
      store: STORE_TEXT,
    },
  ])('$name: only the user can list it and the web view keeps its files elsewhere', async ({ prepare, store }) => {
    const { home, dataDir, output } = start(prepare);
    const before = existsSync(dataDir) ? readdirSync(dataDir).sort() : [];
    const webViewData = join(home, '.local', 'share', `${ID}-webview`);
    const webViewCache = join(home, '.cache', `${ID}-webview`);

    expect(await webViewStarted(home, output)).toBe(join(webViewCache, 'hsts-storage.sqlite'));
    expect(mode(dataDir).toString(8)).toBe('700');
    expect(readdirSync(dataDir).sort()).toEqual(before);
    if (store) expect(readFileSync(join(dataDir, 'korrin.store.json'), 'utf8')).toBe(store);
    expect(mode(webViewData).toString(8)).toBe('700');
    expect(mode(webViewCache).toString(8)).toBe('700');
  });

  it('a symbolic link planted in its place is not followed: its target keeps its mode and gets nothing', async () => {
    const { home, dataDir, output } = start((home, dataDir) => {
      mkdirSync(join(home, '.local', 'share'), { recursive: true });
      mkdirSync(join(home, 'elsewhere'), { mode: 0o755 });
      chmodSync(join(home, 'elsewhere'), 0o755);
      symlinkSync(join(home, 'elsewhere'), dataDir);
    });
    expect(await webViewStarted(home, output)).toBe(join(home, '.cache', `${ID}-webview`, 'hsts-storage.sqlite'));
    expect(lstatSync(dataDir).isSymbolicLink()).toBe(true);
    expect(mode(join(home, 'elsewhere')).toString(8)).toBe('755');
    expect(readdirSync(join(home, 'elsewhere'))).toEqual([]);
    expect(readFileSync(output, 'utf8')).toContain(`app data directory ${dataDir}: is a symbolic link`);
  });
});
