// An update, from an empty app data directory, against the development backend: a signed newer
// release is offered, the install shows its progress, and the program comes back as the new
// version (the restarted program asks for updates with its own, newer version).
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, binDir, processRunning, waitUntil } from '../webdriver';
import { type DevBackend, admin, startBackend } from '../scene';

const BUILD = resolve(import.meta.dirname, '../../../../build/dev');
const RELEASE = join(BUILD, 'releases', 'veyra-1.9.0-linux-x86_64.tar.gz');

let backend: DevBackend;
let app: App;
let install: string;
let pid = 0;

beforeAll(async () => {
  // A writable copy of the program directory, as an unpacked archive is.
  install = mkdtempSync(join(tmpdir(), 'veyra-update-window-'));
  const programDir = join(install, 'veyra');
  mkdirSync(join(programDir, 'resources'), { recursive: true });
  for (const f of ['veyra', 'sing-box']) copyFileSync(join(binDir(), f), join(programDir, f));
  copyFileSync(join(binDir(), 'resources', 'geoip-ru.srs'), join(programDir, 'resources', 'geoip-ru.srs'));
  execFileSync('chmod', ['755', join(programDir, 'veyra'), join(programDir, 'sing-box')]);

  backend = await startBackend();
  await admin(backend, '/__admin/release', { version: '1.9.0', notes: 'Исправления', file: RELEASE, chunkBytes: 512 * 1024, chunkDelayMs: 150 });

  const saved = process.env.VEYRA_BIN_DIR;
  process.env.VEYRA_BIN_DIR = programDir;
  try {
    app = await App.start();
  } finally {
    if (saved === undefined) delete process.env.VEYRA_BIN_DIR;
    else process.env.VEYRA_BIN_DIR = saved;
  }
});

afterAll(async () => {
  if (pid && processRunning(pid)) process.kill(pid, 'SIGKILL');
  await app?.close();
  await backend?.close();
  rmSync(install, { recursive: true, force: true });
});

const bannerText = () => app.run<string | null>(`return document.querySelector('[data-testid="update-text"]')?.textContent?.trim() ?? null`);
const buttonText = () => app.run<string | null>(`return document.querySelector('[data-testid="update-install"]')?.textContent ?? null`);

describe('update in the real window', () => {
  it('shows the banner once signed in', async () => {
    await app.submitCode(backend.demoCode);
    await app.waitFor(() => document.querySelector('[data-testid="update-banner"]') !== null, 20_000);
    expect(await bannerText()).toBe('Доступно обновление 1.9.0');
    expect(await buttonText()).toBe('Обновить и перезапустить');
    const checks = backend.state.requests.filter((r) => r.path.startsWith('/api/v1/update/'));
    expect(checks.map((r) => r.path)).toEqual(['/api/v1/update/linux/x86_64/1.8.0']);
  });

  it('installs with visible progress and comes back as the new version', async () => {
    const w = await app.invoke<{ pid: number; xid: number }>('automation.window');
    if (!w.ok) throw new Error(w.error);
    pid = w.value.pid;
    await app.click('[data-testid="update-install"]');

    // The button's text while the package streams in, read until the window goes.
    const seen: string[] = [];
    const end = Date.now() + 60_000;
    while (Date.now() < end) {
      let text: string | null;
      try {
        text = await buttonText();
      } catch {
        break; // the page went away with the restart
      }
      if (text === null || text === 'Обновить и перезапустить') {
        const failed = await bannerText().catch(() => null);
        if (failed?.startsWith('Не удалось обновить')) throw new Error(failed);
      }
      if (text && seen.at(-1) !== text) seen.push(text);
      if (readlinkSync(`/proc/${pid}/exe`).endsWith('(deleted)')) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const percents = seen.filter((t) => t.startsWith('Загрузка ')).map((t) => Number(t.slice(9, -1)));
    expect(percents.length).toBeGreaterThan(2);
    expect(percents).toEqual([...percents].sort((a, b) => a - b));
    expect(percents.some((p) => p > 0 && p < 100)).toBe(true);

    // The same process now runs the program from the program directory, which is the new one.
    const programDir = join(install, 'veyra');
    expect(await waitUntil(() => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === join(programDir, 'veyra');
      } catch {
        return false;
      }
    }, 30_000)).toBe(true);
    expect(readFileSync(join(programDir, 'veyra')).equals(readFileSync(join(BUILD, 'next', 'veyra')))).toBe(true);
    // The new program's own start-up check carries its version.
    expect(await waitUntil(() => backend.state.requests.some((r) => r.path === '/api/v1/update/linux/x86_64/1.9.0'), 30_000)).toBe(true);
    expect(processRunning(pid)).toBe(true);
  });
});
