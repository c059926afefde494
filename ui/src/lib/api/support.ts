import { settings } from '$lib/settings';
import { resolveBaseUrls, withBackendFailover, type BackendRequestOptions } from './baseUrls';
import { BootstrapNetworkError } from './errors';
import { isObject, query, requireObject, send, type JsonObject, type RequestLimits } from './http';
import { randomUuid } from './profiles';

export const SUPPORT_CLIENT_ID_KEY = 'veyra.support.clientId';

/** "user" for the user's own lines; any other role is the assistant's. */
export interface ChatMessage {
  role: string;
  content: string;
}

export interface SupportIdentity {
  code: string;
  client_id: string;
}

export interface SupportAnswer {
  answer: string;
  kind: string;
}

export const SUPPORT_GREETING =
  'Здравствуйте! Я помощник Veyra. Спрошу коротко и по делу: что не получается?\n\n' +
  'Могу помочь с подпиской и оплатой, установкой, подключением, кодом доступа и устройствами.';

export const SUPPORT_SUGGESTIONS: readonly string[] = [
  'Не подключается',
  'Куда ввести код доступа?',
  'Сколько стоит подписка?',
  'Как продлить?',
];

export function supportOfflineAnswer(email: string = settings.supportEmail): string {
  return [
    'Не удалось связаться с помощником — похоже, сети сейчас нет совсем.',
    'Что можно попробовать прямо сейчас: проверьте интернет без подключения Veyra, смените локацию или профиль, перезапустите приложение.',
    `Напишите нам на ${email} — ответим и разберёмся.`,
  ].join('\n\n');
}

let cachedClientId: string | undefined;

function readStoredClientId(): string | undefined {
  try {
    const stored = globalThis.localStorage?.getItem(SUPPORT_CLIENT_ID_KEY);
    return typeof stored === 'string' && stored.length >= 8 ? stored : undefined;
  } catch {
    return undefined;
  }
}

/** The random id this installation's conversations are filed under; made once, then kept. */
export function supportClientId(): string {
  if (cachedClientId !== undefined) return cachedClientId;
  const stored = readStoredClientId();
  if (stored !== undefined) {
    cachedClientId = stored;
    return stored;
  }
  const fresh = randomUuid();
  cachedClientId = fresh;
  try {
    globalThis.localStorage?.setItem(SUPPORT_CLIENT_ID_KEY, fresh);
  } catch {
    // Without storage the id lasts as long as the page; the backend then starts a new history.
  }
  return fresh;
}

export function supportIdentity(code?: string | null): SupportIdentity {
  return { code: code ?? '', client_id: supportClientId() };
}

/** Every failed base URL, whatever its status, hands the request on to the next one. */
async function supportRequest(url: string, init: RequestInit, limits?: RequestLimits): Promise<JsonObject> {
  const answer = await send(url, init, limits);
  if (answer.status < 200 || answer.status > 299) throw new BootstrapNetworkError(`http_${answer.status}`);
  return requireObject(answer.text);
}

function postInit(body: unknown): RequestInit {
  return { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

export async function askSupport(
  question: string,
  code?: string | null,
  options?: BackendRequestOptions,
): Promise<SupportAnswer> {
  const { code: sentCode, client_id } = supportIdentity(code);
  const payload = { question, platform: 'windows', code: sentCode, client_id };
  const body = await withBackendFailover(
    (baseUrl) => supportRequest(`${baseUrl}/api/support/ask`, postInit(payload), options),
    resolveBaseUrls(options),
  );
  return {
    answer: typeof body.answer === 'string' ? body.answer : '',
    kind: typeof body.kind === 'string' ? body.kind : 'static',
  };
}

function toChatMessage(entry: unknown): ChatMessage | undefined {
  if (!isObject(entry) || typeof entry.content !== 'string') return undefined;
  return { role: typeof entry.role === 'string' ? entry.role : 'assistant', content: entry.content };
}

export async function loadSupportHistory(code?: string | null, options?: BackendRequestOptions): Promise<ChatMessage[]> {
  const identity = supportIdentity(code);
  const path = `/api/support/history?${query({ code: identity.code, client_id: identity.client_id })}`;
  const body = await withBackendFailover(
    (baseUrl) => supportRequest(`${baseUrl}${path}`, { method: 'GET' }, options),
    resolveBaseUrls(options),
  );
  const entries = Array.isArray(body.messages) ? body.messages : [];
  return entries.map(toChatMessage).filter((m): m is ChatMessage => m !== undefined);
}

export async function clearSupportHistory(code?: string | null, options?: BackendRequestOptions): Promise<void> {
  const payload = supportIdentity(code);
  await withBackendFailover(async (baseUrl) => {
    // The answer's body means nothing here; only its status counts.
    try {
      await supportRequest(`${baseUrl}/api/support/clear`, postInit(payload), options);
    } catch (error) {
      if (error instanceof SyntaxError) return;
      throw error;
    }
  }, resolveBaseUrls(options));
}
