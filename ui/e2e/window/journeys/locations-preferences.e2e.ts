// A user's choices, from an empty app data directory: switching the location of a running
// tunnel, a resolver and an exclusion reaching the next configuration, theme and switches, and
// every choice — and the sign-in — kept over a restart of the program. The real host, the
// stand-in core and the development backend.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, processRunning, waitUntil } from '../webdriver';
import * as scene from '../scene';
import { type CoreConfig, type DevBackend, TOGGLE as toggle, labelIs as label, proxyServer, startBackend } from '../scene';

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

const configPath = () => scene.configPath(app);
const readConfig = (): CoreConfig => scene.readConfig(app);
const corePid = () => scene.corePid(app);
const open = (page: string, id: string) => scene.open(app, page, id);

/** Waits until the core was started afresh on a configuration that passes `check`. */
async function newCore(previousPid: number, check: (c: CoreConfig) => boolean): Promise<CoreConfig> {
  const ok = await waitUntil(() => {
    try {
      return corePid() !== previousPid && processRunning(corePid()) && check(readConfig());
    } catch {
      return false;
    }
  }, 30_000);
  expect(ok).toBe(true);
  return readConfig();
}

describe('locations and preferences in the real window', () => {
  it('signs in and connects through the first location', async () => {
    await app.submitCode(backend.demoCode);
    await app.waitFor(label('Отключён'), 20_000);
    await app.click(toggle);
    await app.waitFor(label('Защищено'), 30_000);
    expect(proxyServer(readConfig())).toBe('nl-ams-1.vpn.example.net');
  });

  it('choosing another location while connected brings the tunnel back on its server', async () => {
    const pid = corePid();
    await open('Локации', 'servers');
    await app.waitFor(() => document.querySelectorAll('[data-testid="location-group"]').length === 5);
    // The delays come from the host's real TCP probe; the example servers answer none of them.
    await app.click('[data-key="de-fra"] [data-testid="profile-card"] button');
    const config = await newCore(pid, (c) => proxyServer(c) === 'de-fra-1.vpn.example.net');
    expect(config.outbounds.map((o) => o.tag)).toEqual(['vpn-out', 'direct']);
    expect(processRunning(pid)).toBe(false);
    await app.waitFor(() => document.querySelector('[data-key="de-fra"] [data-testid="active"]') !== null, 15_000);
    await app.waitFor(() => document.querySelector('[data-testid="switching"]') === null);
    await app.picture('locations-switched');
    await open('Главная', 'home');
    await app.waitFor(label('Защищено'), 15_000);
    expect(await app.run<string>(`return document.querySelector('[data-testid="location-card"]').textContent`)).toContain('Германия');
  });

  it('a resolver and an exclusion chosen while connected reach the configuration of the next connect', async () => {
    await open('DNS', 'dns');
    await app.click('[data-preset="google"]');
    await app.waitFor(() => document.querySelector('[data-testid="reconnect-reminder"]') !== null);
    await app.picture('dns-connected');

    await open('Исключения', 'exclusions');
    await app.run(() => {
      const field = document.querySelector('input[aria-label="Домен"]') as HTMLInputElement;
      field.value = '  Bank.Example.RU ';
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.form!.requestSubmit();
    });
    await app.waitFor(() => document.querySelector('[data-testid="list-head"]')?.textContent === 'В списке · 1');
    await app.waitFor(() => document.querySelector('[data-testid="reconnect-reminder"]') !== null);
    // The running tunnel keeps what it was started with.
    expect(readConfig().dns.servers[0].server).toBe('1.1.1.1');

    const pid = corePid();
    await open('Главная', 'home');
    await app.click(toggle);
    await app.waitFor(label('Отключён'), 15_000);
    await app.click(toggle);
    await app.waitFor(label('Защищено'), 30_000);
    const config = await newCore(pid, () => true);
    expect(config.dns.servers.find((s) => s.tag === 'vpn-dns')?.server).toBe('8.8.8.8');
    expect(config.route.rules.at(-1)).toEqual({ domain_suffix: ['bank.example.ru'], outbound: 'direct' });
    expect(proxyServer(config)).toBe('de-fra-1.vpn.example.net');
  });

  it('theme and switches are set on the settings page', async () => {
    await open('Настройки', 'settings');
    await app.click('[data-theme-choice="light"]');
    await app.waitFor(() => document.documentElement.classList.contains('light'));
    // Auto-connect on and LAN access off; moving to a working location stays on, the lockdown off.
    await app.run(() => {
      for (const s of [...document.querySelectorAll<HTMLButtonElement>('button[role="switch"]')].slice(0, 2)) s.click();
    });
    await app.waitFor(
      () => [...document.querySelectorAll('button[role="switch"]')].map((s) => s.getAttribute('aria-checked')).join() === 'true,false,true,false',
    );
    await app.picture('settings-light');
  });

  it('after a restart the location, theme, resolver, exclusions and switches are kept, and auto-connect connects', async () => {
    const pid = corePid();
    await app.closeWindow();
    expect(await waitUntil(() => !processRunning(pid), 10_000)).toBe(true);
    await app.close({ keepDir: true });
    app = await App.start({ dir: app.dir });

    // Still signed in; auto-connect starts the tunnel on the kept location, with LAN access now off.
    await app.waitFor(label('Защищено'), 30_000);
    expect(await app.run<boolean>(() => document.getElementById('invite-code') === null)).toBe(true);
    await app.waitFor(() => /Активен · устройств: \d/.test(document.querySelector('button[data-testid="account-button"]')?.textContent ?? ''), 15_000);
    const config = readConfig();
    expect(proxyServer(config)).toBe('de-fra-1.vpn.example.net');
    expect(config.dns.servers.find((s) => s.tag === 'vpn-dns')?.server).toBe('8.8.8.8');
    expect(config.route.rules.at(-1)?.domain_suffix).toEqual(['bank.example.ru']);
    expect(config.inbounds[0].route_exclude_address ?? []).not.toContain('192.168.0.0/16');
    expect(await app.run<boolean>(() => document.documentElement.classList.contains('light'))).toBe(true);
    expect(await app.run<string>(`return document.querySelector('[data-testid="location-card"]').textContent`)).toContain('Германия');

    await open('DNS', 'dns');
    expect(await app.run<string | null>(() => document.querySelector('[data-preset="google"]')!.getAttribute('aria-pressed'))).toBe('true');
    await open('Исключения', 'exclusions');
    expect(await app.run<string>(() => document.querySelector('[data-testid="exclusion-list"]')!.textContent!.trim())).toBe('bank.example.ru');
    await open('Настройки', 'settings');
    expect(
      await app.run<string>(() => [...document.querySelectorAll('button[role="switch"]')].map((s) => s.getAttribute('aria-checked')).join()),
    ).toBe('true,false,true,false');
    expect(await app.run<string | null>(() => document.querySelector('[data-theme-choice="light"]')!.getAttribute('aria-pressed'))).toBe('true');
    expect(backend.state.unknown).toEqual([]);
    expect(existsSync(configPath())).toBe(true);
  });
});
