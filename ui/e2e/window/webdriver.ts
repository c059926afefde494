// A small WebDriver client for the real window: starts WebKitGTK's driver, which starts the
// application with --automation, and talks to it over plain HTTP.
//
// Use from a scenario file (e2e/window/*.e2e.ts):
//   const app = await App.start({ env: { SOME_SWITCH: '1' } });  // one driver + app each
//   await app.invoke('get_status');        // { ok: true, value } or { ok: false, error }
//   await app.run('return document.title'); await app.runAsync(async () => …);
//   await app.click('#selector'); app.opened();  // addresses given to the system handler
//   await app.closeWindow();  // as a user closes it; the app then ends
//   await app.close();        // always, in afterAll/finally
// Every app gets a private XDG_DATA_HOME (app.dataDir is its data directory). What the driver
// and the program print goes to app.outputLog; a failed test keeps it and a picture of every
// window still open (evidence.ts).
import { type ChildProcess, execFileSync, spawn } from 'node:child_process';
import { appendFileSync, closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

const UI_DIR = resolve(import.meta.dirname, '../..');
const ARTIFACTS = resolve(UI_DIR, '../build/test-artifacts/window');

/** The directory holding the built `veyra` executable. */
export function binDir(): string {
  return process.env.VEYRA_BIN_DIR ?? resolve(UI_DIR, '../build/dev/bin');
}

export function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const addr = srv.address();
      srv.close(() => (typeof addr === 'object' && addr ? ok(addr.port) : fail(new Error('no port'))));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
    this.name = 'WebDriverError';
  }
}

/** What `invoke` in the page settled with. */
export type Settled<T = unknown> = { ok: true; value: T } | { ok: false; error: string; isError: boolean };

export interface StartOptions {
  /** Extra environment for the application (the driver hands its own to the app). */
  env?: Record<string, string>;
  /** Time allowed for the session (the app start) to come up. */
  sessionTimeoutMs?: number;
  /** The private directory of an earlier app closed with `keepDir`: a restart over its data. */
  dir?: string;
  /** The program to start instead of `veyra` in binDir(). */
  binary?: string;
  /**
   * A network namespace (the lab's client side) to start the driver and the program in. The
   * driver listens on the namespace's own loopback; a relay through a Unix socket in `dir`
   * makes it reachable from here.
   */
  netns?: string;
}

/** The driver's port inside a network namespace of its own, where nothing else listens. */
const NAMESPACE_DRIVER_PORT = 4444;

export class App {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly sessionId: string,
    /** A private directory: XDG_DATA_HOME, the opener and exit logs live here. */
    readonly dir: string,
    private readonly relay?: { close(): void },
  ) {}

  /** The app data directory the store file and core files go to. */
  get dataDir(): string {
    return join(this.dir, 'data', 'com.korrin.vpn.client.desktop');
  }
  get openerLog(): string {
    return join(this.dir, 'opened.log');
  }
  get exitLog(): string {
    return join(this.dir, 'exit.log');
  }
  /** What the driver and the program it started printed, over every start in this directory. */
  get outputLog(): string {
    return join(this.dir, 'output.log');
  }

  /** Apps started and not yet closed, for the evidence of a failed test. */
  static readonly live = new Set<App>();

  /** Addresses handed to the system's handler so far. */
  opened(): string[] {
    return existsSync(this.openerLog) ? readFileSync(this.openerLog, 'utf8').split('\n').filter(Boolean) : [];
  }

  static async start(options: StartOptions = {}): Promise<App> {
    const dir = options.dir ?? mkdtempSync(join(tmpdir(), 'veyra-window-'));
    const port = options.netns ? NAMESPACE_DRIVER_PORT : await freePort();
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      XDG_DATA_HOME: join(dir, 'data'),
      VEYRA_TEST_OPENER_LOG: join(dir, 'opened.log'),
      VEYRA_TEST_EXIT_LOG: join(dir, 'exit.log'),
      ...options.env,
    };
    // The program inherits the driver's standard output and error.
    const output = openSync(join(dir, 'output.log'), 'a');
    const driverArgs = [`--port=${port}`, '--host=127.0.0.1'];
    const driver = options.netns
      ? spawn('ip', ['netns', 'exec', options.netns, 'WebKitWebDriver', ...driverArgs], { env, stdio: ['ignore', output, output], detached: true })
      : spawn('WebKitWebDriver', driverArgs, { env, stdio: ['ignore', output, output], detached: true });
    closeSync(output);
    let relay: { url: string; close(): void } | undefined;
    try {
      if (options.netns) {
        const { reachInside } = await import('../../../tools/lab/relay.mjs');
        relay = await reachInside(options.netns, port, join(dir, 'driver.sock'));
      }
      const base = relay?.url ?? `http://127.0.0.1:${port}`;
      await waitForDriver(base, driver);
      const res = await request(
        base,
        'POST',
        '/session',
        {
          capabilities: {
            alwaysMatch: {
              'webkitgtk:browserOptions': { binary: options.binary ?? join(binDir(), 'veyra'), args: ['--automation'] },
            },
          },
        },
        options.sessionTimeoutMs ?? 30_000,
      );
      const app = new App(driver, base, (res as { sessionId: string }).sessionId, dir, relay);
      App.live.add(app);
      await app.waitFor(() => document.readyState === 'complete' && typeof (window as { __veyra?: unknown }).__veyra === 'object');
      return app;
    } catch (err) {
      stopDriver(driver);
      relay?.close();
      for (const app of App.live) if (app.driver === driver) App.live.delete(app);
      const printed = readFileSync(join(dir, 'output.log'), 'utf8').slice(-4000);
      if (!options.dir) rmSync(dir, { recursive: true, force: true });
      throw new Error(`could not start the window: ${(err as Error).message}\n${printed}`);
    }
  }

  private cmd(method: string, path: string, body?: unknown, timeoutMs = 30_000): Promise<unknown> {
    return request(this.base, method, `/session/${this.sessionId}${path}`, body, timeoutMs);
  }

  /** Runs a function body in the page and answers its return value. */
  run<T>(script: string | ((...args: never[]) => unknown), ...args: unknown[]): Promise<T> {
    const body = typeof script === 'function' ? `return (${script.toString()}).apply(null, arguments);` : script;
    return this.cmd('POST', '/execute/sync', { script: body, args }) as Promise<T>;
  }

  /** Runs an async function in the page and answers what its promise resolves to. */
  runAsync<T>(fn: (...args: never[]) => Promise<unknown>, ...args: unknown[]): Promise<T> {
    const body = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${fn.toString()}).apply(null, args)).then(done, (e) => done({ __thrown: String(e && e.message || e) }));`;
    return (this.cmd('POST', '/execute/async', { script: body, args }) as Promise<unknown>).then((v) => {
      if (v && typeof v === 'object' && '__thrown' in v) throw new Error(`page script failed: ${(v as { __thrown: string }).__thrown}`);
      return v as T;
    });
  }

  /** Calls a command or facility through the page's bridge and reports how it settled. */
  invoke<T = unknown>(name: string, args?: unknown): Promise<Settled<T>> {
    return this.runAsync<Settled<T>>(
      (n: string, a: unknown) =>
        (window as unknown as { __veyra: { invoke(n: string, a: unknown): Promise<unknown> } }).__veyra
          .invoke(n, a)
          .then(
            (value) => ({ ok: true, value: value === undefined ? '__undefined__' : value }),
            (e: unknown) => ({ ok: false, error: e instanceof Error ? e.message : String(e), isError: e instanceof Error }),
          ),
      name,
      args ?? null,
    );
  }

  /** Polls a page predicate until it holds. */
  async waitFor(predicate: () => unknown, timeoutMs = 15_000): Promise<void> {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        if (await this.run<boolean>(`return !!(${predicate.toString()})();`)) return;
      } catch {
        // the page may be between documents
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${predicate.toString()}`);
      await sleep(100);
    }
  }

  url(): Promise<string> {
    return this.cmd('GET', '/url') as Promise<string>;
  }

  async findCss(selector: string): Promise<string> {
    const el = (await this.cmd('POST', '/element', { using: 'css selector', value: selector })) as Record<string, string>;
    return Object.values(el)[0];
  }

  async click(selector: string): Promise<void> {
    const id = await this.findCss(selector);
    await this.cmd('POST', `/element/${id}/click`, {});
  }

  /** A picture of the window as WebKitGTK draws it, kept beside the other test artefacts. */
  async picture(name: string): Promise<void> {
    await this.pictureAt(join(ARTIFACTS, `${name}.png`));
  }

  /** A picture of the window into the given PNG file. */
  async pictureAt(file: string): Promise<void> {
    // Two frames and a moment for the compositor, so the capture shows what the page has drawn.
    await this.runAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await sleep(300);
    capture(await this.geometry(), file);
  }

  /** Where the window sits on the screen, as the host reports it. */
  async geometry(): Promise<WindowGeometry> {
    const w = await this.invoke<WindowGeometry>('automation.window');
    if (!w.ok) throw new Error(`no window to picture: ${w.error}`);
    return w.value;
  }

  /**
   * Keeps what shows why a step failed: the program's output so far and a picture of the
   * window, or of the whole screen when the page no longer answers.
   */
  async keepEvidence(name: string): Promise<string[]> {
    const dir = join(ARTIFACTS, 'failures');
    mkdirSync(dir, { recursive: true });
    const kept: string[] = [];
    if (existsSync(this.outputLog)) {
      const log = join(dir, `${name}.output.log`);
      copyFileSync(this.outputLog, log);
      // The host's error journal holds what the core printed, which the host does not pass on.
      const journal = await this.invoke<string[]>('get_recent_errors').catch(() => null);
      if (journal?.ok) appendFileSync(log, `\n--- the host's error journal ---\n${journal.value.join('\n')}\n`);
      kept.push(`${name}.output.log`);
    }
    const png = join(dir, `${name}.png`);
    try {
      await this.pictureAt(png);
    } catch {
      execFileSync('import', ['-window', 'root', png]);
    }
    kept.push(`${name}.png`);
    return kept;
  }

  /** Types an invite code into the sign-in field and presses the continue button. */
  async submitCode(code: string): Promise<void> {
    await this.waitFor(() => document.getElementById('invite-code') !== null);
    await this.run((c: string) => {
      const field = document.getElementById('invite-code') as HTMLInputElement;
      field.value = c;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }, code);
    await this.click('button[type="submit"]');
  }

  /** Closes the window the way a user does; the application then ends. */
  async closeWindow(): Promise<void> {
    try {
      await this.cmd('DELETE', '/window', undefined, 15_000);
    } catch (err) {
      // The app quits with its only window, so the driver may lose it mid-answer.
      if (!(err instanceof WebDriverError)) throw err;
    }
  }

  /** Ends the session and the driver and removes the private directory unless it is kept for a restart. */
  async close(options: { keepDir?: boolean } = {}): Promise<void> {
    App.live.delete(this);
    try {
      await this.cmd('DELETE', '', undefined, 10_000);
    } catch {
      // "no such window" after the app has quit counts as closed
    }
    stopDriver(this.driver);
    this.relay?.close();
    if (!options.keepDir) rmSync(this.dir, { recursive: true, force: true });
  }
}

export interface WindowGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The screen's pixels inside `at`, straight from the X server: works while the page is busy. */
export function capture(at: WindowGeometry, file: string): void {
  mkdirSync(dirname(file), { recursive: true });
  execFileSync('import', ['-window', 'root', '-crop', `${at.width}x${at.height}+${at.x}+${at.y}`, '+repage', file]);
}

function stopDriver(driver: ChildProcess): void {
  if (driver.exitCode === null && driver.pid) {
    try {
      process.kill(-driver.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

async function waitForDriver(base: string, driver: ChildProcess): Promise<void> {
  const end = Date.now() + 15_000;
  for (;;) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const r = (await request(base, 'GET', '/status', undefined, 2_000)) as { ready?: boolean };
      if (r.ready) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > end) throw new Error('WebKitWebDriver did not come up');
    await sleep(100);
  }
}

async function request(base: string, method: string, path: string, body: unknown, timeoutMs: number): Promise<unknown> {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let json: { value?: unknown } = {};
  try {
    json = JSON.parse(text) as { value?: unknown };
  } catch {
    throw new WebDriverError(res.status, 'invalid response', text.slice(0, 200));
  }
  const value = json.value as { error?: string; message?: string; sessionId?: string } | null;
  if (!res.ok) {
    throw new WebDriverError(res.status, value?.error ?? 'http error', value?.message ?? text.slice(0, 200));
  }
  return value;
}

/** Whether a process still runs (a zombie counts as ended). */
export function processRunning(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

export async function waitUntil(check: () => boolean, timeoutMs: number): Promise<boolean> {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (check()) return true;
    await sleep(100);
  }
  return check();
}
