// One run of the client or the floor program, driven through the benchmark's probe: the
// program gets one end of a socket pair as descriptor 3 and answers lines over it.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Program {
  /**
   * @param {string} binary
   * @param {{ home: string, env?: Record<string, string> }} options  home: private XDG directories
   */
  static start(binary, { home, env = {} }) {
    for (const d of ['data', 'cache', 'config']) mkdirSync(join(home, d), { recursive: true });
    const startedAt = performance.timeOrigin + performance.now();
    const child = spawn(binary, [], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CACHE_HOME: join(home, 'cache'),
        XDG_CONFIG_HOME: join(home, 'config'),
        VEYRA_BENCH_CONTROL_FD: '3',
        ...env,
      },
    });
    return new Program(child, startedAt);
  }

  constructor(child, startedAt) {
    this.child = child;
    /** Epoch milliseconds just before the process was started. */
    this.startedAt = startedAt;
    this.nextId = 1;
    this.pending = new Map();
    this.loadFinished = null;
    this.stderr = '';
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.stderr.on('data', (d) => {
      if (this.stderr.length < 20000) this.stderr += d.toString();
    });
    const control = child.stdio[3];
    this.control = control;
    createInterface({ input: control }).on('line', (line) => this.onLine(line));
    this.exited.then(() => {
      for (const { reject } of this.pending.values()) reject(new Error(`the program ended\n${this.stderr}`));
      this.pending.clear();
    });
  }

  get pid() {
    return this.child.pid;
  }

  onLine(line) {
    const [kind, a, b, ...rest] = line.split(' ');
    if (kind === 'load-finished') {
      this.loadFinished = Number(a) / 1000;
      return;
    }
    if (kind !== 'reply') return;
    const waiter = this.pending.get(a);
    if (!waiter) return;
    this.pending.delete(a);
    const payload = rest.join(' ');
    if (b === 'ok') waiter.resolve(payload === '' ? null : JSON.parse(payload));
    else waiter.reject(new Error(`page script failed: ${payload}`));
  }

  send(op, arg = '', timeoutMs = 60_000) {
    const id = String(this.nextId++);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no answer to ${op} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.control.write(`${op} ${id}${arg ? ` ${arg}` : ''}\n`);
    });
  }

  /** Runs the body of an async function in the page and answers its JSON result. */
  evaluate(body, timeoutMs) {
    return this.send('eval', body.replace(/\s*\n\s*/g, ' '), timeoutMs);
  }

  /** Resolves once `predicate` (a page expression) holds, polling every `everyMs`. */
  async waitFor(expression, timeoutMs = 30_000, everyMs = 50) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(
        `const v = (${expression}); return !v ? null : typeof v === 'object' ? true : v;`,
      );
      if (value) return value;
      if (Date.now() > until) throw new Error(`timed out waiting for ${expression}`);
      await sleep(everyMs);
    }
  }

  async waitForLoad(timeoutMs = 30_000) {
    const until = Date.now() + timeoutMs;
    while (this.loadFinished === null) {
      if (Date.now() > until) throw new Error(`the page did not load within ${timeoutMs} ms\n${this.stderr}`);
      await sleep(10);
    }
  }

  hide() {
    return this.send('hide');
  }
  show() {
    return this.send('show');
  }
  startArrivals() {
    return this.send('arrivals-start');
  }
  /** Monotonic microseconds at which marked messages reached the program's main thread. */
  takeArrivals() {
    return this.send('arrivals-take');
  }

  /** Closes the window as a user does; kills the program if it lingers. */
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    await this.send('quit', '', 5000).catch(() => undefined);
    const ended = await Promise.race([this.exited.then(() => true), sleep(10_000).then(() => false)]);
    if (!ended) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
  }
}
