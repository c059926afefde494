// veyra-cmd (the host's command table over JSON lines) running inside a namespace of the lab,
// with an app data directory of its own. The core it starts inherits its environment.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { realDir } from './lab.mjs';

const HERE = import.meta.dirname;

/**
 * The programs under test, linked into a directory of the app data directory's own. The host
 * ends every core running from its program directory as one a past run left behind: hosts
 * sharing one program directory — another run's lab on the same machine — would end each
 * other's cores. A later host on the same app data directory finds the same one.
 */
function programDir(dataHome) {
  const dir = join(dataHome, 'programs');
  if (existsSync(dir)) return dir;
  mkdirSync(dir);
  for (const name of ['veyra-cmd', 'sing-box']) {
    const to = join(dir, name);
    try {
      linkSync(join(realDir(), name), to);
    } catch {
      copyFileSync(join(realDir(), name), to);
      chmodSync(to, 0o755);
    }
  }
  symlinkSync(join(realDir(), 'resources'), join(dir, 'resources'));
  return dir;
}

export class LabHost {
  /** `dataHome` given: a later start on the app data directory a former host used. */
  constructor(ns, env = {}, dataHome = undefined) {
    this.ns = ns;
    this.dataHome = dataHome ?? mkdtempSync(join(tmpdir(), 'veyra-lab-data-'));
    this.nextId = 0;
    this.pending = new Map();
    this.stderr = '';
    this.proc = spawn('ip', ['netns', 'exec', ns, join(programDir(this.dataHome), 'veyra-cmd')], {
      env: { ...process.env, XDG_DATA_HOME: this.dataHome, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.proc.stderr.on('data', (d) => {
      this.stderr += d;
      if (this.stderr.length > 50000) this.stderr = this.stderr.slice(-50000);
    });
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      const waiter = this.pending.get(msg.id);
      if (!waiter) return;
      this.pending.delete(msg.id);
      waiter(msg);
    });
    this.pid = this.proc.pid;
    this.exited = new Promise((r) => this.proc.on('exit', (code, signal) => r({ code, signal })));
    this.exited.then(({ code, signal }) => {
      for (const [id, w] of this.pending) w({ id, err: `veyra-cmd ended (${code ?? signal})` });
      this.pending.clear();
    });
  }

  /** Sends one request; answers {ok} or {err}. */
  call(cmd, args = {}, ms = 60000) {
    const id = ++this.nextId;
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        resolve({ id, err: `<no answer to ${cmd} within ${ms} ms>` });
      }, ms);
      this.pending.set(id, (msg) => {
        clearTimeout(timer);
        resolve(msg);
      });
      this.proc.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  /** What the core's controller answers at `path`, read inside the namespace with the secret
   *  the host wrote into the core's configuration. */
  controller(path) {
    const [app] = readdirSync(this.dataHome).filter((n) => n !== 'programs');
    const config = JSON.parse(readFileSync(join(this.dataHome, app, 'singbox-config.json'), 'utf8'));
    const secret = config.experimental.clash_api.secret;
    const out = execFileSync('ip', ['netns', 'exec', this.ns, process.execPath, join(HERE, 'controller.mjs'), path, secret], { encoding: 'utf8' });
    return JSON.parse(out);
  }

  /** Ends input as the window's exit does (the host stops the core), then waits. The app data
   *  directory goes with the last host that used it. */
  async close(ms = 20000, keepData = false) {
    this.proc.stdin.end();
    const t = setTimeout(() => this.proc.kill('SIGKILL'), ms);
    await this.exited;
    clearTimeout(t);
    if (!keepData) rmSync(this.dataHome, { recursive: true, force: true });
  }
}
