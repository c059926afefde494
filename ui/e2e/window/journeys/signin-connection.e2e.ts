// A new user's first run, from an empty app data directory: a wrong code, the device limit and
// a revoked old device, then the tunnel through the stand-in core — figures, a core killed from
// outside, four failed reconnections, the forced stop and retry, a reloaded interface, and the
// window closed while connected. The real window, the real host, the development backend.
import { existsSync, mkdtempSync, readdirSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, processRunning, waitUntil } from '../webdriver';
import { type DevBackend, TOGGLE, corePid, labelIs, press, shows, startBackend, stateLabel } from '../scene';

let backend: DevBackend;
let app: App;
// The stand-in core reads this file at every start; the journey writes it to make the cores of
// the reconnection attempts stop at once.
const switches = mkdtempSync(join(tmpdir(), 'veyra-journey-core-'));
const switchFile = join(switches, 'switches.json');

beforeAll(async () => {
  backend = await startBackend();
  app = await App.start({
    env: {
      VEYRA_FAKE_CORE_UPLOAD_RATE: '50000',
      VEYRA_FAKE_CORE_DOWNLOAD_RATE: '400000',
      VEYRA_FAKE_CORE_SWITCH_FILE: switchFile,
    },
  });
});
afterAll(async () => {
  await app?.close();
  await backend?.close();
  rmSync(switches, { recursive: true, force: true });
});

const figure = (name: string) =>
  app.run<string | null>((n: string) => document.querySelector(`[data-figure="${n}"]`)?.textContent ?? null, name);
const errorPanel = () => app.run<string>(`return document.querySelector('[data-testid="error-panel"]')?.textContent ?? ''`);

describe('first run: sign-in', () => {
  it('starts on the sign-in screen, styled by the embedded sheet, with nothing in the data directory but the saved state', async () => {
    await app.waitFor(() => document.getElementById('invite-code') !== null);
    const styled = await app.run<{ rules: number; background: string }>(() => ({
      rules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
      background: getComputedStyle(document.body).backgroundColor,
    }));
    expect(styled.rules).toBeGreaterThan(0);
    expect(styled.background).not.toBe('rgba(0, 0, 0, 0)');
    const files = existsSync(app.dataDir) ? readdirSync(app.dataDir) : [];
    expect(files.filter((f) => f !== 'korrin.store.json')).toEqual([]);
  });

  it('a wrong code gets the not-found text and the code stays in the field', async () => {
    await app.submitCode('veyra-nosuch-1');
    await app.waitFor(shows('Такой код не найден. Проверьте раскладку и пробелы; восстановить код можно в кабинете на veyra.example.com.'));
    expect(await app.run<string>(() => (document.getElementById('invite-code') as HTMLInputElement).value)).toBe('veyra-nosuch-1');
  });

  it('at the device limit an old device is revoked and the sign-in goes through by itself', async () => {
    await app.submitCode('VEYRA-FULL');
    await app.waitFor(shows('Достигнут лимит устройств (2 из 2)'));
    const before = backend.state.accounts.get('VEYRA-FULL')!.devices.map((d) => d.device_id);
    await press(app, 'Отозвать');
    await app.waitFor(labelIs('Отключён'), 20_000);
    const devices = backend.state.accounts.get('VEYRA-FULL')!.devices;
    expect(devices.find((d) => d.device_id === before[0])?.status).toBe('revoked');
    expect(devices.filter((d) => d.status === 'active')).toHaveLength(2);
    expect(backend.state.unknown).toEqual([]);
  });
});

describe('first run: the tunnel', () => {
  it('connects: "Защищено", the figures move and the session time grows', async () => {
    await app.click(TOGGLE);
    await app.waitFor(labelIs('Защищено'), 30_000);
    await app.waitFor(
      () => !['0 B/s', null].includes(document.querySelector('[data-figure="Download"]')?.textContent ?? null) &&
        document.querySelector('[data-figure="Пинг"]')?.textContent !== '—',
      15_000,
    );
    expect(await figure('Upload')).toMatch(/^\d+\.\d KB\/s$/);
    expect(await figure('Download')).toMatch(/^\d+\.\d KB\/s$/);
    expect(await figure('Пинг')).toBe('25 мс');
    const first = await figure('Session');
    await new Promise((r) => setTimeout(r, 2200));
    const later = await figure('Session');
    expect(first).toMatch(/^\d{2,}:\d{2}:\d{2}$/);
    expect(later! > first!).toBe(true);
  });

  it('a core killed from outside: "Переподключение…", then "Защищено" on a new core', async () => {
    const pid = corePid(app);
    process.kill(pid, 'SIGKILL');
    await app.waitFor(labelIs('Переподключение…'), 10_000);
    await app.waitFor(labelIs('Защищено'), 30_000);
    expect(corePid(app)).not.toBe(pid);
    expect(processRunning(corePid(app))).toBe(true);
  });

  it('every location failing ends in "Ошибка" saying none answers and why the last did not; the forced stop and retry connects', async () => {
    writeFileSync(switchFile, JSON.stringify({ exit_after: 0, exit_lines: ['FATAL[0000] start service: tun: operation not permitted'] }));
    process.kill(corePid(app), 'SIGKILL');
    await app.waitFor(labelIs('Переподключение…'), 10_000);
    // One quick attempt at the lost location, then each other location once (moving to a working
    // location is on for a new installation), each core ending within its start-up window.
    await app.waitFor(labelIs('Ошибка'), 60_000);
    const panel = await errorPanel();
    expect(panel).toContain('Ни одна локация не отвечает');
    expect(panel).toContain('Нажмите кнопку, чтобы попробовать снова. Последняя попытка:');
    expect(existsSync(join(app.dataDir, 'core.pid'))).toBe(false);

    unlinkSync(switchFile);
    await press(app, 'Остановить подключение и попробовать снова');
    await app.waitFor(labelIs('Защищено'), 30_000);
    expect(await app.run<boolean>(() => document.querySelector('[data-testid="error-panel"]') === null)).toBe(true);
    expect(processRunning(corePid(app))).toBe(true);
  });

  it('a reloaded interface finds the running core and shows it connected without a new start', async () => {
    const pid = corePid(app);
    // The mark tells the reloaded page from the old one, whose label still reads connected.
    await app.run(() => {
      (window as { __beforeReload?: boolean }).__beforeReload = true;
      location.reload();
    });
    await app.waitFor(
      () =>
        !(window as { __beforeReload?: boolean }).__beforeReload &&
        document.querySelector('[data-testid="state-label"]')?.textContent === 'Защищено',
      10_000,
    );
    expect(corePid(app)).toBe(pid);
    expect(processRunning(pid)).toBe(true);
  });

  it('closing the window while connected leaves no core process and no core.pid', async () => {
    const pid = corePid(app);
    const w = await app.invoke<{ pid: number }>('automation.window');
    if (!w.ok) throw new Error(w.error);
    await app.closeWindow();
    expect(await waitUntil(() => !processRunning(w.value.pid), 15_000)).toBe(true);
    expect(processRunning(pid)).toBe(false);
    expect(existsSync(join(app.dataDir, 'core.pid'))).toBe(false);
  });
});

describe('a core that stops at once', () => {
  let failing: App;
  beforeAll(async () => {
    failing = await App.start({
      env: { VEYRA_FAKE_CORE_EXIT_AFTER: '0', VEYRA_FAKE_CORE_EXIT_LINES: 'open /dev/net/tun: permission denied' },
    });
  });
  afterAll(async () => {
    await failing?.close();
  });

  it('shows the host text in the error panel, and the retry button stops and tries again', async () => {
    await failing.submitCode(backend.demoCode);
    await failing.waitFor(labelIs('Отключён'), 20_000);
    await failing.click(TOGGLE);
    await failing.waitFor(labelIs('Ошибка'), 30_000);
    const panel = await failing.run<string>(`return document.querySelector('[data-testid="error-panel"]')?.textContent ?? ''`);
    expect(panel).toContain('Не удалось подключиться');
    expect(panel).toContain('permission denied');
    expect(panel).not.toMatch(/Error: /);

    await failing.click('[data-testid="error-panel"] button');
    await failing.waitFor(labelIs('Подключение…'), 10_000);
    await failing.waitFor(labelIs('Ошибка'), 30_000);
    expect(await stateLabel(failing)).toBe('Ошибка');
  });
});
