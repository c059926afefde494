// The support page's checks with the stand-in core running, the copied report read back from
// the X clipboard, and a device revoked at the backend while the tunnel is up — the real window,
// the real host, the development backend on loopback.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type DevBackend, startDevBackend } from '../../../tools/dev-backend/server.mjs';
import { App, processRunning, waitUntil } from './webdriver';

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
  backend = await startDevBackend({ port: 8080, host: '127.0.0.1', quiet: true }).catch((e: Error) => {
    throw new Error(`127.0.0.1:8080 must be free for this test: ${e.message}`);
  });
  app = await App.start({ env: { VEYRA_FAKE_CORE_PRINT: CORE_LINES.join('\n') } });
});
afterAll(async () => {
  await app?.close();
  await backend?.close();
});

const labelIs = (text: string) =>
  new Function(`return document.querySelector('[data-testid="state-label"]')?.textContent === ${JSON.stringify(text)}`) as () => boolean;

/** Presses, as a user does (a WebDriver click), the first button whose own text is `text`. */
async function press(text: string, scope = 'button'): Promise<void> {
  const found = await app.run<boolean>(
    (selector: string, label: string) => {
      for (const b of document.querySelectorAll('[data-e2e-target]')) b.removeAttribute('data-e2e-target');
      const button = [...document.querySelectorAll<HTMLButtonElement>(selector)].find((b) => b.textContent?.trim() === label);
      button?.setAttribute('data-e2e-target', '');
      return button !== undefined;
    },
    scope,
    text,
  );
  expect(found, `a button reading "${text}"`).toBe(true);
  await app.click('[data-e2e-target]');
}

function clipboardText(): string {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
}

const corePid = () => Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim());

describe('account and support in the real window', () => {
  it('signs in with the demo code and connects', async () => {
    await app.submitCode(backend.demoCode);
    await app.waitFor(labelIs('Отключён'), 20_000);
    await app.click('button[aria-label^="Toggle secure connection"]');
    await app.waitFor(labelIs('Защищено'), 30_000);
  });

  it('the support page runs the checks with the core running; the copied report masks every public address', async () => {
    await press('Поддержка', 'nav button');
    await press('Диагностика');
    await app.waitFor(() => document.querySelector('[data-check="core"]')?.getAttribute('data-status') === 'ok', 60_000);
    const checks = await app.run<string[]>(() => [...document.querySelectorAll('[data-check]')].map((el) => el.getAttribute('data-check')!));
    expect(checks).toEqual(['admin', 'core', 'control-plane:127.0.0.1:8080', 'server', 'proxy', 'geoip', 'version', 'last-error']);

    await press('копировать отчёт');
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

  it('a device revoked at the backend while connected returns the client to sign-in with the notice, and no core is left', async () => {
    const pid = corePid();
    expect(processRunning(pid)).toBe(true);
    await admin(`/__admin/accounts/${backend.demoCode}/revoke-devices`, {});
    // The check runs every 30 s and whenever the window gains focus.
    await app.run(() => window.dispatchEvent(new Event('focus')));
    // The sign-in screen shows first; the notice follows once the cleared state is saved.
    await app.waitFor(
      () =>
        document.getElementById('invite-code') !== null &&
        (document.body.textContent ?? '').includes('Доступ к этому устройству отозван. Войдите по коду заново.'),
      45_000,
    );
    expect(await waitUntil(() => !processRunning(pid), 10_000)).toBe(true);
    expect(existsSync(join(app.dataDir, 'core.pid'))).toBe(false);
    const status = await app.invoke<string>('get_status');
    expect(status).toEqual({ ok: true, value: 'disconnected' });
    expect(backend.state.unknown).toEqual([]);
  });
});

async function admin(path: string, body: unknown): Promise<void> {
  const res = await fetch(`${backend.url}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
}
