// Sign in with the demo code, connect through the stand-in core, lose the core and get it back,
// then disconnect — the real window, the real host, the development backend on loopback.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type DevBackend, startDevBackend } from '../../../tools/dev-backend/server.mjs';
import { App, processRunning, waitUntil } from './webdriver';

let backend: DevBackend;
let app: App;

beforeAll(async () => {
  // The embedded front end falls back to this address when the build names no backend.
  backend = await startDevBackend({ port: 8080, host: '127.0.0.1', quiet: true }).catch((e: Error) => {
    throw new Error(`127.0.0.1:8080 must be free for this test: ${e.message}`);
  });
  app = await App.start({ env: { VEYRA_FAKE_CORE_UPLOAD_RATE: '50000', VEYRA_FAKE_CORE_DOWNLOAD_RATE: '400000' } });
});
afterAll(async () => {
  await app?.close();
  await backend?.close();
});

const stateLabel = () => app.run<string | null>(`return document.querySelector('[data-testid="state-label"]')?.textContent ?? null`);
const session = () => app.run<string | null>(`return document.querySelector('[data-figure="Session"]')?.textContent ?? null`);

async function waitForLabel(label: string, timeoutMs = 20_000): Promise<void> {
  await app.waitFor(new Function(`return document.querySelector('[data-testid="state-label"]')?.textContent === ${JSON.stringify(label)}`) as () => boolean, timeoutMs);
}

const toggle = 'button[aria-label^="Toggle secure connection"]';
describe('connect flow in the real window', () => {
  it('draws the screens with the embedded style sheet', async () => {
    await app.waitFor(() => document.getElementById('invite-code') !== null);
    const styled = await app.run<{ rules: number; background: string }>(() => ({
      rules: [...document.styleSheets].reduce((n, s) => n + s.cssRules.length, 0),
      background: getComputedStyle(document.body).backgroundColor,
    }));
    expect(styled.rules).toBeGreaterThan(0);
    expect(styled.background).not.toBe('rgba(0, 0, 0, 0)');
  });

  it('signs in with the demo code', async () => {
    await app.waitFor(() => document.getElementById('invite-code') !== null);
    await app.picture('signin');
    await app.submitCode(` ${backend.demoCode.toLowerCase()} `);
    await waitForLabel('Отключён');
    await app.picture('home-disconnected');
    const bootstrap = backend.state.requests.filter((r) => r.path === '/api/v1/bootstrap');
    expect(bootstrap.map((r) => (r.body as { invite_code: string }).invite_code)).toEqual([backend.demoCode]);
    expect(backend.state.unknown).toEqual([]);
  });

  it('connects and shows a growing session time', async () => {
    await app.click(toggle);
    await waitForLabel('Защищено', 30_000);
    const first = await session();
    await new Promise((r) => setTimeout(r, 2500));
    const later = await session();
    expect(first).toMatch(/^\d{2,}:\d{2}:\d{2}$/);
    expect(later! > first!).toBe(true);
    await app.picture('home-connected');
  });

  it('a killed core is noticed and the tunnel comes back by itself', async () => {
    const pid = Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim());
    expect(processRunning(pid)).toBe(true);
    process.kill(pid, 'SIGKILL');
    expect(await waitUntil(() => !processRunning(pid), 5000)).toBe(true);
    await waitForLabel('Переподключение…', 10_000);
    await app.picture('home-reconnecting');
    await waitForLabel('Защищено', 30_000);
    const next = Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim());
    expect(next).not.toBe(pid);
    expect(processRunning(next)).toBe(true);
  });

  it('a reloaded interface finds the running core and shows it connected without a new start', async () => {
    const pid = Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim());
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
    expect(Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim())).toBe(pid);
    expect(processRunning(pid)).toBe(true);
  });

  it('disconnects, and the core is gone', async () => {
    const pid = Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim());
    await app.click(toggle);
    await waitForLabel('Отключён', 15_000);
    expect(await waitUntil(() => !processRunning(pid), 5000)).toBe(true);
    expect(await stateLabel()).toBe('Отключён');
  });
});

describe('a core that stops at once in the real window', () => {
  let failing: App;
  beforeAll(async () => {
    failing = await App.start({
      env: { VEYRA_FAKE_CORE_EXIT_AFTER: '0', VEYRA_FAKE_CORE_EXIT_LINES: 'open /dev/net/tun: permission denied' },
    });
  });
  afterAll(async () => {
    await failing?.close();
  });

  const label = (text: string) =>
    new Function(`return document.querySelector('[data-testid="state-label"]')?.textContent === ${JSON.stringify(text)}`) as () => boolean;

  it('shows the host text in the error panel, and the retry button stops and tries again', async () => {
    await failing.submitCode(backend.demoCode);
    await failing.waitFor(label('Отключён'), 20_000);
    await failing.click(toggle);
    await failing.waitFor(label('Ошибка'), 30_000);
    const panel = await failing.run<string>(`return document.querySelector('[data-testid="error-panel"]')?.textContent ?? ''`);
    expect(panel).toContain('Не удалось подключиться');
    expect(panel).toContain('permission denied');
    expect(panel).not.toMatch(/Error: /);
    await failing.picture('home-error');

    await failing.click('[data-testid="error-panel"] button');
    await failing.waitFor(label('Подключение…'), 10_000);
    await failing.waitFor(label('Ошибка'), 30_000);
    expect(await failing.run<string>(`return document.querySelector('[data-testid="error-panel"] button')?.textContent?.trim() ?? ''`)).toBe(
      'Остановить подключение и попробовать снова',
    );
  });
});

