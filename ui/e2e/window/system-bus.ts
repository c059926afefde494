// A private system bus (Debian's dbus-daemon) with the stand-in logind on it, for scenarios
// that wake the machine from sleep. Hand `bus.address` to the app as DBUS_SYSTEM_BUS_ADDRESS.
//   const bus = await SystemBus.start();
//   await bus.emit('resume');   // settles once the signal has left
//   await bus.close();
import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { binDir, waitUntil } from './webdriver';

const CONFIG = resolve(import.meta.dirname, '../../../tools/fake-logind/system-bus.conf');

export class SystemBus {
  private readonly lines: string[] = [];
  private readonly waiters: Array<() => void> = [];

  private constructor(
    private readonly dir: string,
    private readonly daemon: ChildProcess,
    private readonly logind: ChildProcess,
    readonly address: string,
  ) {
    createInterface({ input: logind.stdout! }).on('line', (line) => {
      this.lines.push(line);
      for (const w of this.waiters.splice(0)) w();
    });
  }

  static async start(): Promise<SystemBus> {
    const dir = mkdtempSync(join(tmpdir(), 'veyra-bus-'));
    const socket = join(dir, 'system_bus_socket');
    const address = `unix:path=${socket}`;
    const daemon = spawn('dbus-daemon', ['--nofork', '--nopidfile', `--config-file=${CONFIG}`, `--address=${address}`], {
      stdio: 'ignore',
    });
    if (!(await waitUntil(() => existsSync(socket), 5000))) {
      daemon.kill();
      throw new Error('dbus-daemon did not start');
    }
    const logind = spawn(join(binDir(), 'veyra-fake-logind'), [], {
      env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const bus = new SystemBus(dir, daemon, logind, address);
    await bus.expect('ready');
    return bus;
  }

  private async expect(line: string, timeoutMs = 5000): Promise<void> {
    const end = Date.now() + timeoutMs;
    while (!this.lines.includes(line)) {
      if (Date.now() > end) throw new Error(`the stand-in logind did not say "${line}"`);
      await new Promise<void>((r) => {
        this.waiters.push(r);
        setTimeout(r, 100);
      });
    }
    this.lines.splice(this.lines.indexOf(line), 1);
  }

  /** PrepareForSleep(true) for 'sleep', PrepareForSleep(false) for 'resume'. */
  async emit(word: 'sleep' | 'resume'): Promise<void> {
    this.logind.stdin!.write(`${word}\n`);
    await this.expect(`sent ${word}`);
  }

  async close(): Promise<void> {
    this.logind.stdin?.end();
    this.logind.kill();
    this.daemon.kill();
    rmSync(this.dir, { recursive: true, force: true });
  }
}
