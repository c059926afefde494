// Secrets reach the host and the files that must hold them, and nothing else: not the
// program's output, not the error journal, not the diagnostics report, not any other file —
// sign-in, connect, a core lost and a failed start, in the real window with the real host.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type DevBackend, press, startBackend } from './scene';
import { App, processRunning, waitUntil } from './webdriver';

const HYSTERIA_PASSWORD = 'hy2-secret-Zq8Xv3Lm5Np7Rt';
const EXTRA_PRIVATE_KEY = 'kD3mF9pQ2sV6xZ1bN4hJ7wT0yR5uE8aC3gL6oI9eM2k=';

let backend: DevBackend;
let app: App;

beforeAll(async () => {
  backend = await startBackend();
  app = await App.start();
});
afterAll(async () => {
  await app?.close();
  await backend?.close();
});

const labelIs = (text: string) =>
  new Function(`return document.querySelector('[data-testid="state-label"]')?.textContent === ${JSON.stringify(text)}`) as () => boolean;

/** A core configuration as the front end writes it, holding a password and a private key. */
function failingConfig(): string {
  return JSON.stringify({
    log: { level: 'fatal' },
    outbounds: [
      { type: 'hysteria2', tag: 'vpn-out', server: 'hy.vpn.example.net', server_port: 443, password: HYSTERIA_PASSWORD },
      { type: 'wireguard', tag: 'awg', private_key: EXTRA_PRIVATE_KEY, peers: [] },
      { type: 'direct', tag: 'direct' },
    ],
    experimental: { clash_api: { external_controller: '127.0.0.1:9090', secret: '__CLASH_API_SECRET__' } },
    // The stand-in core fails inside the start-up window, as a core refusing the server does.
    fake_core: { exit_lines: ['FATAL[0000] start service: initialize outbound[0]: connection refused'], exit_after: 0.3 },
  });
}

/** Every secret the account holds, as the stored state keeps it. */
function secretsIn(storeText: string): string[] {
  const uuids = storeText.match(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi) ?? [];
  const keys = [...storeText.matchAll(/(?:PrivateKey|PresharedKey) = ([A-Za-z0-9+/=]{40,})/g)].map((m) => m[1]);
  return [...new Set([...uuids, ...keys])];
}

describe('secrets in the real window', () => {
  let secrets: string[] = [];

  it('sign-in and connect hand the secrets to the host', async () => {
    await app.submitCode(backend.demoCode);
    await app.waitFor(labelIs('Отключён'), 20_000);
    await app.click('button[data-state]');
    await app.waitFor(labelIs('Защищено'), 30_000);
    const store = readFileSync(join(app.dataDir, 'korrin.store.json'), 'utf8');
    secrets = [backend.demoCode, ...secretsIn(store), HYSTERIA_PASSWORD, EXTRA_PRIVATE_KEY];
    // The invite code, a device id, a VLESS UUID and an AmneziaWG key at least: the test is not vacuous.
    expect(store).toContain(backend.demoCode);
    expect(secrets.filter((s) => /^[0-9a-f]{8}-/i.test(s)).length).toBeGreaterThanOrEqual(2);
    expect(secrets.filter((s) => s.endsWith('=')).length).toBeGreaterThanOrEqual(2);
    const config = readFileSync(join(app.dataDir, 'singbox-config.json'), 'utf8');
    expect(secretsIn(config).length).toBeGreaterThanOrEqual(1);
  });

  it('a lost core and a failed start put entries in the journal', async () => {
    const pid = Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim());
    process.kill(pid, 'SIGKILL');
    expect(await waitUntil(() => !processRunning(pid), 5000)).toBe(true);
    await app.waitFor(labelIs('Переподключение…'), 10_000);
    await app.waitFor(labelIs('Защищено'), 30_000);
    await app.click('button[data-state]');
    await app.waitFor(labelIs('Отключён'), 20_000);

    const refused = await app.invoke('connect', { configJson: failingConfig(), resetDiagnostics: false });
    expect(refused.ok).toBe(false);
    const notJson = await app.invoke('connect', { configJson: `{"password":"${HYSTERIA_PASSWORD}"`, resetDiagnostics: false });
    expect(notJson.ok).toBe(false);
    for (const r of [refused, notJson]) for (const s of secrets) expect((r as { error: string }).error).not.toContain(s);
    const journal = await app.invoke<string[]>('get_recent_errors');
    expect(journal.ok && journal.value.some((e) => e.includes('connection refused'))).toBe(true);
  });

  it('the journal, the report, the output and every other file hold none of them', async () => {
    await press(app, 'Поддержка', 'nav button');
    await press(app, 'Диагностика');
    await app.waitFor(() => document.querySelector('[data-check="last-error"]') !== null, 60_000);
    await app.waitFor(() => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'копировать отчёт'), 60_000);
    await press(app, 'копировать отчёт');
    await app.waitFor(() => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'скопировано'));
    const report = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
    expect(report).toContain('connection refused');

    // The program writes to the driver's own output, the file the test reads.
    const w = (await app.invoke<{ pid: number }>('automation.window')) as { ok: true; value: { pid: number } };
    const parent = readFileSync(`/proc/${w.value.pid}/stat`, 'utf8').split(') ')[1].split(' ')[1];
    for (const fd of [1, 2]) expect(readlinkSync(`/proc/${w.value.pid}/fd/${fd}`)).toBe(readlinkSync(`/proc/${parent}/fd/${fd}`));

    const journal = await app.invoke<string[]>('get_recent_errors');
    const lastError = await app.invoke<string | null>('get_last_error');
    expect(journal.ok && lastError.ok).toBe(true);
    const places: Record<string, string> = {
      report,
      journal: JSON.stringify(journal),
      'last error': JSON.stringify(lastError),
      'standard output and error': readFileSync(app.outputLog, 'utf8'),
    };
    // Only the state store and the core's configuration may hold a secret.
    const holders = new Set(['korrin.store.json', 'singbox-config.json']);
    for (const name of readdirSync(app.dataDir)) {
      if (!holders.has(name)) places[`file ${name}`] = readFileSync(join(app.dataDir, name), 'latin1');
    }
    for (const [where, text] of Object.entries(places)) {
      for (const s of secrets) expect(text.includes(s), `${where} holds ${s}`).toBe(false);
    }
    for (const name of holders) expect(statSync(join(app.dataDir, name)).mode & 0o777, name).toBe(0o600);
    expect(statSync(app.dataDir).mode & 0o777).toBe(0o700);
  });
});
