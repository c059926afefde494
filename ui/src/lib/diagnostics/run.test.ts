import { describe, expect, it } from 'vitest';
import { serverEndpointOf } from '$lib/links';
import type { Profile } from '$lib/state';
import { type DiagnosticsResult, formatDiagnosticsReport } from './index';
import type { HttpProbe, TcpProbe } from '$lib/host';
import { type DiagnosticsEnv, type DiagnosticsHost, runDiagnostics } from './run';

const PRIMARY = 'https://cp.example.com';
const FALLBACK = 'https://boot.example.org/';

type Answer = unknown | Error;

/** A host that answers from a script and records each command in the order it was sent. */
function scriptedHost(script: Partial<Record<string, Answer | ((...args: unknown[]) => Answer)>>) {
  const sent: string[] = [];
  let inFlight = 0;
  let overlapped = false;
  const call =
    (name: string) =>
    async (...args: unknown[]) => {
      sent.push(args.length ? `${name} ${args.join(' ')}` : name);
      inFlight += 1;
      if (inFlight > 1) overlapped = true;
      await new Promise((r) => setTimeout(r, 1));
      inFlight -= 1;
      const entry = script[name];
      const answer = typeof entry === 'function' ? (entry as (...a: unknown[]) => Answer)(...args) : entry;
      if (answer instanceof Error) throw answer;
      if (answer === undefined) throw new Error(`${name}: no answer scripted`);
      return answer;
    };
  const host = {
    isElevated: call('is_elevated'),
    coreAlive: call('core_alive'),
    probeHttp: call('probe_http'),
    probeTcp: call('probe_tcp'),
    proxyEnvVars: call('proxy_env_vars'),
    geoipAvailable: call('geoip_available'),
    getLastError: call('get_last_error'),
    getRecentErrors: call('get_recent_errors'),
  } as DiagnosticsHost;
  return { host, sent, overlapped: () => overlapped };
}

const up = (ms = 42): HttpProbe => ({ ok: true, status: 200, ms, error: '' });
const down = (error = 'timeout'): HttpProbe => ({ ok: false, status: 0, ms: 0, error });
const tcp = (ok: boolean, error = ''): TcpProbe => ({ ok, ms: ok ? 31 : 0, error });

const HEALTHY = {
  is_elevated: true,
  core_alive: true,
  probe_http: up(),
  probe_tcp: tcp(true),
  proxy_env_vars: [],
  geoip_available: true,
  get_last_error: null,
  get_recent_errors: [],
};

const vless: Profile = {
  id: 'p1',
  name: 'NL',
  country: 'NL',
  city: 'Амстердам',
  address: 'nl.example.net:443',
  transport: 'VLESS+Reality',
  rawConfig: 'vless://6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01@nl.example.net:443?security=reality&pbk=abc&sni=x.example.com#nl',
  kind: 'vless',
};
const awg: Profile = {
  ...vless,
  id: 'p2',
  kind: 'amneziawg',
  rawConfig: `[Interface]
PrivateKey = cHJpdmF0ZWtleXByaXZhdGVrZXlwcml2YXRla2V5MDA=
Address = 10.8.1.5/24
DNS = 1.1.1.1, ,8.8.8.8
MTU = 1280
Jc = 4
Jmin = 40
Jmax = 70
S1 = 1e2
S2 = 0x10
S3 = 0
S4 = 7.0
H1 = 1234567
H2 = 100-200
H3 = 0x10
H4 = 4

[Peer]
PublicKey = cHVibGlja2V5cHVibGlja2V5cHVibGlja2V5cHViMDA=
PresharedKey = cHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrcHNrMDA=
Endpoint = 198.51.100.4:51820
AllowedIPs = 0.0.0.0/0, ::/0
PersistentKeepalive = 25
`,
};

function env(host: DiagnosticsHost, baseUrls = [PRIMARY, FALLBACK]): DiagnosticsEnv {
  return { host, baseUrls: () => baseUrls, serverEndpointOf: (p) => serverEndpointOf(p as Profile) };
}

const byId = (r: DiagnosticsResult, id: string) => r.checks.find((c) => c.id === id)!;

describe('runDiagnostics against a scripted host', () => {
  it('asks every command once, strictly one after another, in the order of the checks', async () => {
    const h = scriptedHost(HEALTHY);
    const result = await runDiagnostics({ profile: vless, version: '1.8.0' }, env(h.host));
    expect(h.sent).toEqual([
      'is_elevated',
      'core_alive',
      `probe_http ${PRIMARY}/api/v1/health`,
      'probe_http https://boot.example.org/api/v1/health',
      'probe_tcp nl.example.net 443',
      'proxy_env_vars',
      'geoip_available',
      'get_last_error',
      'get_recent_errors',
    ]);
    expect(h.overlapped()).toBe(false);
    expect(result.checks.map((c) => [c.id, c.status, c.detail])).toEqual([
      ['admin', 'ok', 'есть'],
      ['core', 'ok', 'да'],
      ['control-plane:cp.example.com', 'ok', '200 за 42 мс'],
      ['control-plane:boot.example.org', 'ok', '200 за 42 мс'],
      ['server', 'ok', 'доступен за 31 мс'],
      ['proxy', 'ok', 'не задан'],
      ['geoip', 'ok', 'на месте'],
      ['version', 'ok', '1.8.0'],
      ['last-error', 'ok', 'нет'],
    ]);
    expect(result.checks.every((c) => c.advice === '')).toBe(true);
    expect(result.lastCoreError).toBeNull();
    expect(result.coreLog).toEqual([]);
  });

  it.each([
    [
      'primary down, fall-back up',
      (url: string) => (url.startsWith(PRIMARY) ? down('timeout') : up(80)),
      [
        ['Сервер входа — cp.example.com', 'fail', 'недоступен (таймаут)', 'Приложение само перейдёт на запасной адрес. Если не работает и он — смените сеть.'],
        ['Запасной канал — boot.example.org', 'ok', '200 за 80 мс', ''],
      ],
    ],
    [
      'primary up, fall-back down',
      (url: string) => (url.startsWith(PRIMARY) ? up(15) : down('refused')),
      [
        ['Сервер входа — cp.example.com', 'ok', '200 за 15 мс', ''],
        ['Запасной канал — boot.example.org', 'na', 'недоступен (отказ в соединении) — и не нужен: основной отвечает', ''],
      ],
    ],
    [
      'both down',
      (url: string) => (url.startsWith(PRIMARY) ? down('dns') : ({ ok: false, status: 503, ms: 9, error: '' }) as HttpProbe),
      [
        ['Сервер входа — cp.example.com', 'fail', 'недоступен (имя не разрешается)', 'Приложение само перейдёт на запасной адрес. Если не работает и он — смените сеть.'],
        ['Запасной канал — boot.example.org', 'fail', 'ответил 503', 'Ни один адрес не отвечает — проверьте интернет или смените сеть.'],
      ],
    ],
    [
      'both answering only on the second health path',
      (url: string) => (url.endsWith('/api/health') ? up(7) : ({ ok: false, status: 404, ms: 3, error: '' }) as HttpProbe),
      [
        ['Сервер входа — cp.example.com', 'ok', '200 за 7 мс', ''],
        ['Запасной канал — boot.example.org', 'ok', '200 за 7 мс', ''],
      ],
    ],
    [
      'probe command failing outright',
      () => new Error('bridge gone'),
      [
        ['Сервер входа — cp.example.com', 'fail', 'проверка не выполнилась', 'Приложение само перейдёт на запасной адрес. Если не работает и он — смените сеть.'],
        ['Запасной канал — boot.example.org', 'fail', 'проверка не выполнилась', 'Ни один адрес не отвечает — проверьте интернет или смените сеть.'],
      ],
    ],
  ])('backend checks: %s', async (_label, probe, rows) => {
    const h = scriptedHost({ ...HEALTHY, probe_http: probe });
    const result = await runDiagnostics({ profile: vless, version: '1.8.0' }, env(h.host));
    const backend = result.checks.filter((c) => c.id.startsWith('control-plane:'));
    expect(backend.map((c) => [c.title, c.status, c.detail, c.advice])).toEqual(rows);
  });

  it('tries the second health path only when the first is not ok', async () => {
    const h = scriptedHost({ ...HEALTHY, probe_http: (url: string) => (url.endsWith('/v1/health') ? down() : up()) });
    await runDiagnostics({ profile: null, version: '1.8.0' }, env(h.host, [PRIMARY]));
    expect(h.sent.filter((s) => s.startsWith('probe_http'))).toEqual([
      `probe_http ${PRIMARY}/api/v1/health`,
      `probe_http ${PRIMARY}/api/health`,
    ]);
  });

  it('the local fall-back address is probed like any other and reported as the network', async () => {
    const h = scriptedHost({ ...HEALTHY, probe_http: down('network') });
    const result = await runDiagnostics({ profile: null, version: '1.8.0' }, env(h.host, ['http://127.0.0.1:8080']));
    expect(byId(result, 'control-plane:127.0.0.1:8080')).toMatchObject({
      title: 'Сервер входа — 127.0.0.1:8080',
      detail: 'недоступен (сеть недоступна)',
    });
  });

  it.each([
    ['VLESS refused', vless, tcp(false, 'refused'), 'fail', 'отказ в соединении', 'Сеть не пропускает соединение до сервера. Попробуйте другой сервер или сеть.'],
    ['AmneziaWG refused (UDP profile)', awg, tcp(false, 'refused'), 'na', 'отказ в соединении', 'Этот профиль работает по UDP — проверка по TCP не показательна.'],
    ['Hysteria2 timing out (UDP profile)', { ...vless, kind: 'hysteria2', rawConfig: 'hy2://pw@hy.example.net:443#x' }, tcp(false, 'timeout'), 'na', 'таймаут', 'Этот профиль работает по UDP — проверка по TCP не показательна.'],
    ['probe failing outright', vless, new Error('no bridge'), 'fail', 'проверка не выполнилась', 'Сеть не пропускает соединение до сервера. Попробуйте другой сервер или сеть.'],
  ] as const)('server check: %s', async (_l, profile, answer, status, detail, advice) => {
    const h = scriptedHost({ ...HEALTHY, probe_tcp: answer });
    const result = await runDiagnostics({ profile: profile as Profile, version: '1.8.0' }, env(h.host));
    expect(byId(result, 'server')).toEqual({ id: 'server', title: 'Свой сервер (TCP)', status, detail, advice });
  });

  it.each([
    ['no profile', null, 'профиль не выбран', 'Выберите сервер на странице «Серверы».'],
    ['a profile that does not parse', { ...vless, rawConfig: 'vless://broken' }, 'профиль не читается', 'Переактивируйте доступ по коду.'],
  ])('server check without an endpoint: %s sends no probe', async (_l, profile, detail, advice) => {
    const h = scriptedHost(HEALTHY);
    const result = await runDiagnostics({ profile: profile as Profile | null, version: '1.8.0' }, env(h.host));
    expect(byId(result, 'server')).toEqual({ id: 'server', title: 'Свой сервер', status: 'na', detail, advice });
    expect(h.sent.some((s) => s.startsWith('probe_tcp'))).toBe(false);
  });

  it('every failing command stands for its neutral answer', async () => {
    const boom = new Error('host went away');
    const h = scriptedHost({
      is_elevated: boom,
      core_alive: boom,
      probe_http: boom,
      probe_tcp: boom,
      proxy_env_vars: boom,
      geoip_available: boom,
      get_last_error: boom,
      get_recent_errors: boom,
    });
    const result = await runDiagnostics({ profile: vless, version: '1.8.0', newerVersion: '1.9.0' }, env(h.host));
    expect(result.checks.map((c) => [c.id, c.status, c.detail])).toEqual([
      ['admin', 'fail', 'нет'],
      ['core', 'na', 'нет (подключение не запущено?)'],
      ['control-plane:cp.example.com', 'fail', 'проверка не выполнилась'],
      ['control-plane:boot.example.org', 'fail', 'проверка не выполнилась'],
      ['server', 'fail', 'проверка не выполнилась'],
      ['proxy', 'ok', 'не задан'],
      ['geoip', 'fail', 'отсутствует'],
      ['version', 'na', '1.8.0 — доступна 1.9.0'],
      ['last-error', 'ok', 'нет'],
    ]);
    expect(byId(result, 'version').advice).toBe('Обновитесь через баннер вверху окна.');
    expect(result).toMatchObject({ lastCoreError: null, coreLog: [] });
  });

  it.each([
    ['the host names its own remedy', 'Дайте ядру право cap_net_admin: выполните «sudo setcap cap_net_admin+ep /opt/veyra/sing-box».', true],
    ['the host has none', null, false],
    ['the host fails to say', new Error('gone'), false],
  ])('missing rights: %s', async (_name, answer, own) => {
    const windows = 'Закройте Veyra, ПКМ по ярлыку → «Запуск от имени администратора».';
    const h = scriptedHost({ ...HEALTHY, is_elevated: false });
    h.host.rightsAdvice = async () => {
      if (answer instanceof Error) throw answer;
      return answer;
    };
    const result = await runDiagnostics({ profile: vless, version: '1.8.0' }, env(h.host));
    expect(byId(result, 'admin')).toMatchObject({ status: 'fail', detail: 'нет', advice: own ? answer : windows });
  });

  it('names stray proxy variables and masks the core error and log', async () => {
    const h = scriptedHost({
      ...HEALTHY,
      proxy_env_vars: ['HTTPS_PROXY', 'ALL_PROXY'],
      get_last_error: 'ядро остановилось: dial tcp 203.0.113.7:443: connection refused',
      get_recent_errors: ['lookup nl.example.net: no such host', 'GET http://127.0.0.1:9090/version ok'],
    });
    const result = await runDiagnostics({ profile: vless, version: '1.8.0' }, env(h.host));
    expect(byId(result, 'proxy')).toMatchObject({ status: 'na', detail: 'в системе задан HTTPS_PROXY, ALL_PROXY (для ядра отключён)' });
    expect(byId(result, 'last-error')).toMatchObject({ status: 'fail', detail: 'есть — см. ниже', advice: 'Приложите текст ниже к обращению в поддержку.' });
    expect(result.lastCoreError).toBe('ядро остановилось: dial tcp <адрес>: connection refused');
    expect(result.coreLog).toEqual(['lookup <адрес>: no such host', 'GET http://127.0.0.1:9090/version ok']);
  });

  it('an empty last error counts as none', async () => {
    const h = scriptedHost({ ...HEALTHY, get_last_error: '' });
    const result = await runDiagnostics({ profile: null, version: '1.8.0' }, env(h.host));
    expect(byId(result, 'last-error').status).toBe('ok');
    expect(result.lastCoreError).toBeNull();
  });
});

describe('formatDiagnosticsReport', () => {
  const at = new Date('2025-01-31T09:05:07.123Z');

  it('a result with no advice, no error and an empty log ends with the last check line', () => {
    const text = formatDiagnosticsReport(
      {
        checks: [
          { id: 'admin', title: 'Права администратора', status: 'ok', detail: 'есть', advice: '' },
          { id: 'core', title: 'Ядро отвечает', status: 'na', detail: 'нет', advice: '' },
        ],
        lastCoreError: null,
        coreLog: [],
      },
      '1.8.0',
      at,
    );
    expect(text).toBe(
      'Veyra — отчёт диагностики (v1.8.0)\n2025-01-31T09:05:07.123Z\n\n✓ Права администратора: есть\n— Ядро отвечает: нет',
    );
  });

  it('adds advice lines, the last error and the log', () => {
    const text = formatDiagnosticsReport(
      {
        checks: [{ id: 'geoip', title: 'Файл правил РФ', status: 'fail', detail: 'отсутствует', advice: 'Переустановите.' }],
        lastCoreError: 'ядро остановилось: exit status 1',
        coreLog: ['a', 'b'],
      },
      '2.0.0',
      at,
    );
    expect(text.split('\n')).toEqual([
      'Veyra — отчёт диагностики (v2.0.0)',
      '2025-01-31T09:05:07.123Z',
      '',
      '✗ Файл правил РФ: отсутствует',
      '    → Переустановите.',
      '',
      'Последняя ошибка ядра:',
      'ядро остановилось: exit status 1',
      '',
      'Журнал ядра:',
      'a',
      'b',
    ]);
  });
});

describe('probeErrorText', () => {
  it.each([
    ['timeout', 'таймаут'],
    ['refused', 'отказ в соединении'],
    ['connect', 'не удалось соединиться'],
    ['dns', 'имя не разрешается'],
    ['network', 'сеть недоступна'],
    ['toString', 'сеть недоступна'],
    ['', 'сеть недоступна'],
  ])('%j → %s', async (word, text) => {
    const { probeErrorText } = await import('./checks');
    expect(probeErrorText(word)).toBe(text);
  });
});
