// A signed-in user's account and support, from an empty app data directory: the diagnostics
// report copied with every public address masked, the forced stop of a running core, the
// assistant answering and its offline answer while the backend is down, then the backend
// lapsing the subscription (the tunnel only stops, the banner says why) and revoking the device
// (signed out with the notice). The real window, the real host, the development backend.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, processRunning, waitUntil } from '../webdriver';
import { type DevBackend, TOGGLE, admin, ask, corePid, focus, labelIs, open, press, shows, signIn, startBackend } from '../scene';

// What a core prints when things go wrong: public addresses in every form the mask knows.
const PUBLIC = ['203.0.113.7', '198.51.100.23', '192.0.2.44', '2001:db8::5', 'nl-ams.vpn.example.net', 'edge.example.org'];
const CORE_LINES = [
  'ERROR[0001] outbound/vless[vpn-out]: dial tcp 203.0.113.7:443: i/o timeout',
  'ERROR[0002] GET http://198.51.100.23:8080/probe failed',
  'WARN[0003] dns: lookup nl-ams.vpn.example.net: no such host',
  'ERROR[0004] tls: handshake sni=edge.example.org failed',
  'ERROR[0005] dial udp [2001:db8::5]:51820: network is unreachable',
  'INFO[0006] clash api at http://127.0.0.1:9090/version from 192.0.2.44',
];

let backend: DevBackend;
let app: App;

beforeAll(async () => {
  backend = await startBackend();
  app = await App.start({ env: { VEYRA_FAKE_CORE_PRINT: CORE_LINES.join('\n') } });
});
afterAll(async () => {
  await app?.close();
  await backend?.close();
});

function clipboardText(): string {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
}

const chatLog = () => app.run<string>(`return document.querySelector('[data-testid="chat-log"]')?.textContent ?? ''`);

describe('support', () => {
  it('signs in with the demo code and connects', async () => {
    await signIn(app, backend.demoCode);
    await app.click(TOGGLE);
    await app.waitFor(labelIs('Защищено'), 30_000);
  });

  it('the checks run with the core up; the copied report masks every public address', async () => {
    await open(app, 'Поддержка', 'support');
    await press(app, 'Диагностика');
    await app.waitFor(() => document.querySelector('[data-check="core"]')?.getAttribute('data-status') === 'ok', 60_000);
    const checks = await app.run<string[]>(() => [...document.querySelectorAll('[data-check]')].map((el) => el.getAttribute('data-check')!));
    expect(checks).toEqual(['admin', 'core', 'control-plane:127.0.0.1:8080', 'server', 'proxy', 'geoip', 'version', 'last-error']);

    await press(app, 'копировать отчёт');
    await app.waitFor(() => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'скопировано'));
    const report = clipboardText();
    expect(report.split('\n')[0]).toBe('Veyra — отчёт диагностики (v1.8.0)');
    expect(report).toContain('✓ Ядро отвечает: да');
    expect(report).toContain('Журнал ядра:');
    expect(report).toContain('dial tcp <адрес>: i/o timeout');
    expect(report).toContain('http://127.0.0.1:9090/version');
    for (const address of PUBLIC) expect(report).not.toContain(address);
    const dotted = report.match(/(?<![\d.])\d{1,3}(?:\.\d{1,3}){3}(?![\d.])/g) ?? [];
    expect(dotted.filter((ip) => ip !== '127.0.0.1')).toEqual([]);
  });

  it('the forced stop ends the running core and says how many; the tunnel then comes back by itself', async () => {
    const pid = corePid(app);
    await press(app, 'остановить');
    await app.waitFor(() => document.querySelector('[data-testid="stop-outcome"]')?.textContent === 'Остановлено процессов: 1.', 20_000);
    expect(processRunning(pid)).toBe(false);
    // The checks run again after the stop, and the connection is the status poll's business.
    await app.waitFor(() => document.querySelector('[data-check="core"]') !== null, 30_000);
    const restarted = () => {
      try {
        return corePid(app) !== pid && processRunning(corePid(app));
      } catch {
        return false;
      }
    };
    expect(await waitUntil(restarted, 30_000)).toBe(true);
    await open(app, 'Главная', 'home');
    await app.waitFor(labelIs('Защищено'), 30_000);
  });

  it('a question in the chat is answered by the backend; with the backend down the offline answer comes', async () => {
    await open(app, 'Поддержка', 'support');
    await ask(app, 'Сколько стоит подписка?');
    await app.waitFor(shows('Подписка на месяц — 299 ₽, на год — 2 490 ₽.'), 20_000);
    const asked = backend.state.requests.filter((r) => r.path === '/api/support/ask');
    expect(asked.map((r) => (r.body as { question?: string }).question)).toEqual(['Сколько стоит подписка?']);

    await admin(backend, '/__admin/switches', { down: true });
    try {
      await ask(app, 'Не подключается');
      await app.waitFor(shows('Не удалось связаться с помощником — похоже, сети сейчас нет совсем.'), 45_000);
      expect(await chatLog()).toContain('Напишите нам на support@veyra.example.com — ответим и разберёмся.');
    } finally {
      await admin(backend, '/__admin/switches', { down: false });
    }
    expect(backend.state.unknown).toEqual([]);
  });
});

describe('the backend changes the account', () => {
  it('a lapsed subscription with the device gone only stops the tunnel; the banner says the subscription ended', async () => {
    await open(app, 'Главная', 'home');
    await app.waitFor(labelIs('Защищено'), 30_000);
    const pid = corePid(app);
    await admin(backend, `/__admin/accounts/${backend.demoCode}/lapse`);
    await admin(backend, `/__admin/accounts/${backend.demoCode}/revoke-devices`);
    // The check runs every 30 s and whenever the window gains focus.
    await focus(app);
    await app.waitFor(labelIs('Отключён'), 45_000);
    await app.waitFor(() => (document.querySelector('[role="status"]')?.textContent ?? '').includes('Подписка закончилась'));
    expect(await waitUntil(() => !processRunning(pid), 10_000)).toBe(true);
    // Still signed in: the code and the profiles stay for the day the user pays.
    expect(await app.run<boolean>(() => document.getElementById('invite-code') === null)).toBe(true);
    expect(await app.run<boolean>(() => document.querySelector('[data-testid="location-card"]') !== null)).toBe(true);
  });

  it('the device revoked while the subscription is active signs out with the notice and leaves no core', async () => {
    await app.click(TOGGLE);
    await app.waitFor(labelIs('Защищено'), 30_000);
    const pid = corePid(app);
    await admin(backend, `/__admin/accounts/${backend.demoCode}/subscription`, { status: 'active' });
    await focus(app);
    // The sign-in screen shows first; the notice follows once the cleared state is saved.
    await app.waitFor(
      () =>
        document.getElementById('invite-code') !== null &&
        (document.body.textContent ?? '').includes('Доступ к этому устройству отозван. Войдите по коду заново.'),
      45_000,
    );
    expect(await waitUntil(() => !processRunning(pid), 10_000)).toBe(true);
    expect(existsSync(join(app.dataDir, 'core.pid'))).toBe(false);
    expect(await app.invoke<string>('get_status')).toEqual({ ok: true, value: 'disconnected' });
    expect(backend.state.unknown).toEqual([]);
  });
});
