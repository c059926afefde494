// The diagnostics run. The host's answers are facts; every rule that turns a fact into a
// status, a detail and advice lives here, so it can be tested against a scripted host.
import { isJsonObject as isObject } from '$lib/base/json';
import type { HostCommands, HttpProbe, TcpProbe } from '$lib/host';
import type { DiagnosticCheck, DiagnosticsResult } from './checks';
import { probeErrorText } from './checks';
import { redactAddresses } from './redact';

/** The host commands the checks ask. */
export interface DiagnosticsHost
  extends Pick<
    HostCommands,
    'isElevated' | 'coreAlive' | 'probeHttp' | 'probeTcp' | 'proxyEnvVars' | 'geoipAvailable' | 'getLastError' | 'getRecentErrors'
  > {
  /**
   * The operating system's own remedy for missing rights (on Linux the core's capability); when
   * absent, failing or null the rights check keeps its Windows advice.
   */
  rightsAdvice?(): Promise<string | null>;
}

export interface ProfileLike {
  kind: string;
  [member: string]: unknown;
}

export interface DiagnosticsEnv {
  host: DiagnosticsHost;
  /** The account backend's base URLs, in the order requests try them. */
  baseUrls(): string[];
  serverEndpointOf(profile: ProfileLike): { host: string; port: number } | null;
}

export interface DiagnosticsInput {
  /** The active Profile, or null when none is chosen. */
  profile: ProfileLike | null;
  /** This program's version. */
  version: string;
  /** A newer version found by the update check; absent or null when none is known. */
  newerVersion?: string | null;
}

const PREVIEW_CHECKS: DiagnosticCheck[] = [
  {
    id: 'environment',
    title: 'Среда',
    status: 'na',
    detail: 'предпросмотр в браузере — проверки недоступны',
    advice: 'Откройте установленное приложение.',
  },
];

/** What diagnostics answer outside the shell: one check saying there is nothing to check. */
export function previewResult(): DiagnosticsResult {
  return { checks: structuredClone(PREVIEW_CHECKS), lastCoreError: null, coreLog: [] };
}

/** A command's answer when it has the expected form; the neutral value for any failure. */
async function ask<T>(call: () => Promise<unknown>, accept: (v: unknown) => v is T, neutral: T): Promise<T> {
  try {
    const value = await call();
    return accept(value) ? value : neutral;
  } catch {
    return neutral;
  }
}

const isBoolean = (v: unknown): v is boolean => typeof v === 'boolean';
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');
const isTextOrNull = (v: unknown): v is string | null => v === null || typeof v === 'string';
const isHttpProbe = (v: unknown): v is HttpProbe | null =>
  v === null || (isObject(v) && typeof v.ok === 'boolean' && typeof v.status === 'number');
const isTcpProbe = (v: unknown): v is TcpProbe | null => v === null || (isObject(v) && typeof v.ok === 'boolean');

interface YesNoCheck {
  id: string;
  title: string;
  command: (host: DiagnosticsHost) => Promise<boolean>;
  yes: string;
  no: Pick<DiagnosticCheck, 'status' | 'detail' | 'advice'>;
}

const ADMIN: YesNoCheck = {
  id: 'admin',
  title: 'Права администратора',
  command: (h) => h.isElevated(),
  yes: 'есть',
  no: { status: 'fail', detail: 'нет', advice: 'Закройте Veyra, ПКМ по ярлыку → «Запуск от имени администратора».' },
};

const CORE: YesNoCheck = {
  id: 'core',
  title: 'Ядро отвечает',
  command: (h) => h.coreAlive(),
  yes: 'да',
  no: {
    status: 'na',
    detail: 'нет (подключение не запущено?)',
    advice: 'Это нормально, когда подключение выключено. Включите его и обновите проверку.',
  },
};

const GEOIP: YesNoCheck = {
  id: 'geoip',
  title: 'Файл правил РФ',
  command: (h) => h.geoipAvailable(),
  yes: 'на месте',
  no: { status: 'fail', detail: 'отсутствует', advice: 'Российские сайты пойдут через туннель. Переустановите приложение.' },
};

async function yesNo(host: DiagnosticsHost, check: YesNoCheck): Promise<DiagnosticCheck> {
  const yes = await ask(() => check.command(host), isBoolean, false);
  return yes
    ? { id: check.id, title: check.title, status: 'ok', detail: check.yes, advice: '' }
    : { id: check.id, title: check.title, ...check.no };
}

async function adminCheck(host: DiagnosticsHost): Promise<DiagnosticCheck> {
  const check = await yesNo(host, ADMIN);
  if (check.status === 'ok' || !host.rightsAdvice) return check;
  const advice = await ask(() => host.rightsAdvice!(), isTextOrNull, null);
  return advice ? { ...check, advice } : check;
}

function backendLabel(baseUrl: string): string {
  return baseUrl.replace(/^https?:\/\//, '').replace(/\/$/, '');
}

function healthUrls(baseUrl: string): string[] {
  const base = baseUrl.replace(/\/$/, '');
  return [`${base}/api/v1/health`, `${base}/api/health`];
}

/** The first good answer over the health paths, else the first answer at all, else null. */
async function probeBackend(host: DiagnosticsHost, baseUrl: string): Promise<HttpProbe | null> {
  let first: HttpProbe | null = null;
  for (const url of healthUrls(baseUrl)) {
    const result = await ask(() => host.probeHttp(url), isHttpProbe, null);
    if (result?.ok) return result;
    first ??= result;
  }
  return first;
}

function backendDetail(result: HttpProbe | null): string {
  if (result === null) return 'проверка не выполнилась';
  if (result.ok) return `${result.status} за ${result.ms} мс`;
  if (result.status > 0) return `ответил ${result.status}`;
  return `недоступен (${probeErrorText(result.error)})`;
}

async function backendChecks(env: DiagnosticsEnv): Promise<DiagnosticCheck[]> {
  const probed: { baseUrl: string; result: HttpProbe | null }[] = [];
  for (const baseUrl of env.baseUrls()) probed.push({ baseUrl, result: await probeBackend(env.host, baseUrl) });
  const primaryOk = probed[0]?.result?.ok === true;
  return probed.map(({ baseUrl, result }, i) => {
    const label = backendLabel(baseUrl);
    const primary = i === 0;
    const check: DiagnosticCheck = {
      id: `control-plane:${label}`,
      title: `${primary ? 'Сервер входа — ' : 'Запасной канал — '}${label}`,
      status: 'ok',
      detail: backendDetail(result),
      advice: '',
    };
    if (result?.ok) return check;
    if (primary) {
      check.status = 'fail';
      check.advice = 'Приложение само перейдёт на запасной адрес. Если не работает и он — смените сеть.';
    } else if (primaryOk) {
      check.status = 'na';
      check.detail += ' — и не нужен: основной отвечает';
    } else {
      check.status = 'fail';
      check.advice = 'Ни один адрес не отвечает — проверьте интернет или смените сеть.';
    }
    return check;
  });
}

function endpointOf(env: DiagnosticsEnv, profile: ProfileLike | null): { host: string; port: number } | null {
  if (!profile) return null;
  try {
    return env.serverEndpointOf(profile);
  } catch {
    return null;
  }
}

const UDP_KINDS: ReadonlySet<string> = new Set(['amneziawg', 'hysteria2']);

async function serverCheck(env: DiagnosticsEnv, profile: ProfileLike | null): Promise<DiagnosticCheck> {
  const endpoint = endpointOf(env, profile);
  if (!endpoint) {
    return profile
      ? { id: 'server', title: 'Свой сервер', status: 'na', detail: 'профиль не читается', advice: 'Переактивируйте доступ по коду.' }
      : { id: 'server', title: 'Свой сервер', status: 'na', detail: 'профиль не выбран', advice: 'Выберите сервер на странице «Серверы».' };
  }
  const result = await ask(() => env.host.probeTcp(endpoint.host, endpoint.port), isTcpProbe, null);
  const udp = UDP_KINDS.has(profile!.kind);
  const check: DiagnosticCheck = { id: 'server', title: 'Свой сервер (TCP)', status: 'ok', detail: '', advice: '' };
  if (result === null) check.detail = 'проверка не выполнилась';
  else if (result.ok) check.detail = `доступен за ${result.ms} мс`;
  else check.detail = probeErrorText(result.error);
  if (result?.ok) return check;
  check.status = udp ? 'na' : 'fail';
  check.advice = udp
    ? 'Этот профиль работает по UDP — проверка по TCP не показательна.'
    : 'Сеть не пропускает соединение до сервера. Попробуйте другой сервер или сеть.';
  return check;
}

async function proxyCheck(host: DiagnosticsHost): Promise<DiagnosticCheck> {
  const names = await ask(() => host.proxyEnvVars(), isTextList, []);
  if (names.length === 0) return { id: 'proxy', title: 'Посторонний прокси', status: 'ok', detail: 'не задан', advice: '' };
  return {
    id: 'proxy',
    title: 'Посторонний прокси',
    status: 'na',
    detail: `в системе задан ${names.join(', ')} (для ядра отключён)`,
    advice: 'Ядро запускается без этих переменных. Если проблемы остаются — закройте сторонний клиент, который их выставил.',
  };
}

function versionCheck(version: string, newer: string | null | undefined): DiagnosticCheck {
  return newer
    ? { id: 'version', title: 'Версия приложения', status: 'na', detail: `${version} — доступна ${newer}`, advice: 'Обновитесь через баннер вверху окна.' }
    : { id: 'version', title: 'Версия приложения', status: 'ok', detail: version, advice: '' };
}

async function lastErrorCheck(host: DiagnosticsHost): Promise<{ check: DiagnosticCheck; lastCoreError: string | null; coreLog: string[] }> {
  const raw = await ask(() => host.getLastError(), isTextOrNull, null);
  const log = await ask(() => host.getRecentErrors(), isTextList, []);
  const lastCoreError = raw ? redactAddresses(raw) : null;
  const check: DiagnosticCheck = lastCoreError
    ? { id: 'last-error', title: 'Последняя ошибка ядра', status: 'fail', detail: 'есть — см. ниже', advice: 'Приложите текст ниже к обращению в поддержку.' }
    : { id: 'last-error', title: 'Последняя ошибка ядра', status: 'ok', detail: 'нет', advice: '' };
  return { check, lastCoreError, coreLog: log.map(redactAddresses) };
}

/**
 * Asks the host every check's facts, strictly one command after another, and never fails: a
 * failed command stands for its neutral answer.
 */
export async function runDiagnostics(input: DiagnosticsInput, env: DiagnosticsEnv): Promise<DiagnosticsResult> {
  const { host } = env;
  const checks: DiagnosticCheck[] = [];
  checks.push(await adminCheck(host));
  checks.push(await yesNo(host, CORE));
  checks.push(...(await backendChecks(env)));
  checks.push(await serverCheck(env, input.profile));
  checks.push(await proxyCheck(host));
  checks.push(await yesNo(host, GEOIP));
  checks.push(versionCheck(input.version, input.newerVersion));
  const last = await lastErrorCheck(host);
  checks.push(last.check);
  return { checks, lastCoreError: last.lastCoreError, coreLog: last.coreLog };
}
