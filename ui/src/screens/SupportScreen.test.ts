import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { unreachableUrl } from '$lib/api/testing/devBackend';
import { type DiagnosticsHost, type SupportDeps, runDiagnostics } from '$lib/diagnostics';
import { settings } from '$lib/settings';
import { onboarding } from '$lib/state';
import SupportScreen from './SupportScreen.svelte';

let chatBaseUrls: string[];
beforeAll(async () => {
  chatBaseUrls = [await unreachableUrl()];
});

/** A host answering every check well, counting what it was asked. */
function scriptedHost(overrides: Partial<DiagnosticsHost> = {}) {
  const sent: string[] = [];
  const answer =
    <T,>(name: string, value: T) =>
    async () => {
      sent.push(name);
      return value;
    };
  const host: DiagnosticsHost = {
    isElevated: answer('is_elevated', true),
    coreAlive: answer('core_alive', false),
    probeHttp: answer('probe_http', { ok: true, status: 200, ms: 12, error: '' }),
    probeTcp: answer('probe_tcp', { ok: true, ms: 20, error: '' }),
    proxyEnvVars: answer('proxy_env_vars', []),
    geoipAvailable: answer('geoip_available', true),
    getLastError: answer('get_last_error', 'ядро остановилось: dial tcp 203.0.113.7:443: refused'),
    getRecentErrors: answer('get_recent_errors', ['sni=edge.example.net handshake failed']),
    ...overrides,
  };
  return { host, sent };
}

function deps(host: DiagnosticsHost, extra: Partial<SupportDeps> = {}): SupportDeps {
  return {
    version: '1.8.0',
    newerVersion: async () => null,
    activeProfile: () => null,
    runDiagnostics: (input) => runDiagnostics(input, { host, baseUrls: () => ['https://cp.example.com'], serverEndpointOf: () => null }),
    forceStopCore: async () => 0,
    ...extra,
  };
}

function show(d: SupportDeps, insideShell = true) {
  const copied: string[] = [];
  const opened: string[] = [];
  render(SupportScreen, {
    deps: d,
    insideShell,
    chatBaseUrls,
    clipboard: async (t: string) => void copied.push(t),
    openExternal: async (u: string) => void opened.push(u),
  });
  return { copied, opened };
}

const openDiagnostics = () => fireEvent.click(screen.getByRole('tab', { name: 'Диагностика' }));
const card = () => screen.getByTestId('diagnostics-card');

beforeEach(() => {
  Object.assign(onboarding, { bootstrapUserId: 'user-42', bootstrapInviteCode: 'ABCDEF123456' });
});
afterEach(cleanup);

describe('support page', () => {
  it('opens on the chat and runs the checks once on opening, inside the shell', async () => {
    const { host, sent } = scriptedHost();
    show(deps(host));
    expect(screen.getByRole('tab', { name: 'Чат' }).getAttribute('aria-selected')).toBe('true');
    await waitFor(() => expect(sent).toContain('get_recent_errors'));
    await openDiagnostics();
    expect(card().querySelectorAll('[data-check]')).toHaveLength(8);
    expect(card().querySelector('[data-check="admin"]')?.textContent).toContain('✓');
    expect(card().querySelector('[data-check="core"]')?.getAttribute('data-status')).toBe('na');
    expect(screen.getByTestId('last-core-error').textContent).toBe('ядро остановилось: dial tcp <адрес>: refused');
    expect(screen.getByText('Журнал ядра · 1')).toBeTruthy();
    expect(screen.getByTestId('core-log').textContent).toBe('sni=<адрес> handshake failed');
  });

  it('outside the shell runs no checks on opening', async () => {
    const { host, sent } = scriptedHost();
    const run = vi.fn(deps(host).runDiagnostics);
    show(deps(host, { runDiagnostics: run }), false);
    await openDiagnostics();
    expect(run).not.toHaveBeenCalled();
    expect(sent).toEqual([]);
    expect(card().textContent).toContain('Нажмите «проверить», чтобы собрать диагностику.');
  });

  it('"копировать отчёт" copies the report text made with the version 1.8.0', async () => {
    const { host } = scriptedHost();
    const { copied } = show(deps(host));
    await openDiagnostics();
    await waitFor(() => expect(screen.getByRole('button', { name: 'копировать отчёт' })).toBeTruthy());
    await fireEvent.click(screen.getByRole('button', { name: 'копировать отчёт' }));
    await waitFor(() => expect(copied).toHaveLength(1));
    const lines = copied[0].split('\n');
    expect(lines[0]).toBe('Veyra — отчёт диагностики (v1.8.0)');
    expect(lines).toContain('✓ Сервер входа — cp.example.com: 200 за 12 мс');
    expect(copied[0]).not.toContain('203.0.113.7');
    expect(screen.getByRole('button', { name: 'скопировано' })).toBeTruthy();
  });

  it('a forced stop that found nothing says so and runs the checks again', async () => {
    const { host, sent } = scriptedHost();
    const forceStopCore = vi.fn(async () => 0);
    show(deps(host, { forceStopCore }));
    await openDiagnostics();
    await waitFor(() => expect(sent.filter((s) => s === 'is_elevated')).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole('button', { name: 'проверить' })).toBeTruthy());
    await fireEvent.click(screen.getByRole('button', { name: 'остановить' }));
    await waitFor(() => expect(screen.getByTestId('stop-outcome').textContent).toBe('Останавливать было нечего — фоновый процесс не запущен.'));
    await waitFor(() => expect(sent.filter((s) => s === 'is_elevated')).toHaveLength(2));
    expect(forceStopCore).toHaveBeenCalledTimes(1);
  });

  it.each([
    [3, 'Остановлено процессов: 3.'],
    [1, 'Остановлено процессов: 1.'],
  ])('a forced stop that ended %i processes says how many', async (count, text) => {
    const { host } = scriptedHost();
    show(deps(host, { forceStopCore: async () => count }), false);
    await openDiagnostics();
    await fireEvent.click(screen.getByRole('button', { name: 'остановить' }));
    await waitFor(() => expect(screen.getByTestId('stop-outcome').textContent).toBe(text));
  });

  it('a failed forced stop shows no count, runs nothing, and the button works again', async () => {
    const { host, sent } = scriptedHost();
    show(deps(host, { forceStopCore: () => Promise.reject(new Error('no host')) }), false);
    await openDiagnostics();
    await fireEvent.click(screen.getByRole('button', { name: 'остановить' }));
    await waitFor(() => expect((screen.getByRole('button', { name: 'остановить' }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByTestId('stop-outcome')).toBeNull();
    expect(sent).toEqual([]);
  });

  it('a failed run leaves the card at its invitation; a running one says so and disables the button', async () => {
    let fail!: (e: Error) => void;
    const { host } = scriptedHost();
    show(deps(host, { runDiagnostics: () => new Promise((_r, reject) => (fail = reject)) }));
    await openDiagnostics();
    expect(card().textContent).toContain('Выполняю проверки…');
    expect((screen.getByRole('button', { name: 'проверяю…' }) as HTMLButtonElement).disabled).toBe(true);
    fail(new Error('boom'));
    await waitFor(() => expect(card().textContent).toContain('Нажмите «проверить», чтобы собрать диагностику.'));
    expect(screen.queryByRole('button', { name: 'копировать отчёт' })).toBeNull();
  });

  it('a newer version from the update check reaches the version check; a failing check counts as none', async () => {
    const { host } = scriptedHost();
    show(deps(host, { newerVersion: async () => '1.9.0' }));
    await openDiagnostics();
    await waitFor(() => expect(card().querySelector('[data-check="version"]')?.textContent).toContain('1.8.0 — доступна 1.9.0'));
    cleanup();
    show(deps(host, { newerVersion: () => Promise.reject(new Error('offline')) }));
    await openDiagnostics();
    await waitFor(() => expect(card().querySelector('[data-check="version"]')?.getAttribute('data-status')).toBe('ok'));
  });

  it('shows and copies the account id and the support address; opens mail and the bot outside', async () => {
    const { host } = scriptedHost();
    const { copied, opened } = show(deps(host), false);
    await fireEvent.click(screen.getByRole('button', { name: /Продолжить в Telegram/ }));
    await fireEvent.click(screen.getByRole('button', { name: settings.supportEmail }));
    await openDiagnostics();
    expect(screen.getByText('user-42')).toBeTruthy();
    const copyButtons = screen.getAllByRole('button', { name: 'копировать' });
    await fireEvent.click(copyButtons[0]);
    await waitFor(() => expect(copied).toEqual(['user-42']));
    await fireEvent.click(screen.getAllByRole('button', { name: 'копировать' })[0]);
    await waitFor(() => expect(copied).toEqual(['user-42', settings.supportEmail]));
    expect(screen.getAllByRole('button', { name: 'скопировано' })).toHaveLength(1);
    expect(opened).toEqual([settings.supportBotUrl, `mailto:${settings.supportEmail}`]);
  });
});
