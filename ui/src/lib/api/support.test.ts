import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { admin, apiRequests, override, unreachableUrl, useDevBackend } from './testing/devBackend';

const KEY = 'veyra.support.clientId';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** A fresh copy of the module, so its in-memory client id starts empty. */
async function freshSupport() {
  vi.resetModules();
  return import('./support');
}

describe('supportClientId', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['nothing stored', null, false],
    ['a 7-character value', 'abcdefg', false],
    ['an empty value', '', false],
    ['an 8-character value', 'abcdefgh', true],
    ['a UUID', '0d4e2a8e-5b7c-4e43-9f0a-3c1b2d4e5f60', true],
  ])('with %s stored', async (_label, stored, kept) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const { supportClientId } = await freshSupport();
    const id = supportClientId();
    if (kept) expect(id).toBe(stored);
    else expect(id).toMatch(UUID_V4);
    expect(localStorage.getItem(KEY)).toBe(id);
  });

  it('is read once and then kept in memory', async () => {
    const { supportClientId } = await freshSupport();
    const id = supportClientId();
    localStorage.setItem(KEY, 'someone-else-entirely');
    expect(supportClientId()).toBe(id);
  });

  it('still answers one stable id when the storage fails', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const { supportClientId } = await freshSupport();
    const id = supportClientId();
    expect(id).toMatch(UUID_V4);
    expect(supportClientId()).toBe(id);
  });
});

describe('support requests', () => {
  const a = useDevBackend();
  const b = useDevBackend();
  let nowhere: string;
  let support: Awaited<ReturnType<typeof freshSupport>>;

  beforeAll(async () => {
    nowhere = await unreachableUrl();
  });
  beforeEach(async () => {
    localStorage.setItem(KEY, 'client-0001');
    support = await freshSupport();
  });

  it('asks with the question, platform, code and client id, in that order', async () => {
    const reply = await support.askSupport('Куда ввести код доступа?', 'VEYRA-DEMO-2026', { baseUrls: [a.url] });
    expect(reply.kind).toBe('static');
    expect(reply.answer).toContain('Код доступа');
    const [request] = apiRequests(a, '/api/support/ask');
    expect(JSON.stringify(request.body)).toBe(
      JSON.stringify({ question: 'Куда ввести код доступа?', platform: 'windows', code: 'VEYRA-DEMO-2026', client_id: 'client-0001' }),
    );
    expect(a.state.unknown).toEqual([]);
  });

  it.each([
    ['answer missing', {}, { answer: '', kind: 'static' }],
    ['answer not text', { answer: 5, kind: 7 }, { answer: '', kind: 'static' }],
    ['both given', { answer: 'Да.', kind: 'llm' }, { answer: 'Да.', kind: 'llm' }],
  ])('reads an answer with %s', async (_label, body, expected) => {
    await override(a, '/api/support/ask', 200, body);
    expect(await support.askSupport('?', null, { baseUrls: [a.url] })).toEqual(expected);
  });

  // Every failed base URL hands the question on, whatever its status.
  it.each([
    ['404', async () => override(a, '/api/support/ask', 404, { error: 'not_found' })],
    ['400', async () => override(a, '/api/support/ask', 400, { error: 'bad' })],
    ['500 with HTML', async () => admin(a, 'server-error', { status: 500 })],
    ['connection dropped', async () => admin(a, 'switches', { down: true })],
  ])('skips a first base URL answering %s', async (_label, arrange) => {
    await arrange();
    const reply = await support.askSupport('Сколько стоит подписка?', null, { baseUrls: [a.url, b.url] });
    expect(reply.answer).toContain('₽');
    expect(apiRequests(b, '/api/support/ask')).toHaveLength(1);
  });

  it('reports the last failure when every base URL fails', async () => {
    await override(a, '/api/support/ask', 500, {});
    await override(b, '/api/support/ask', 404, {});
    const error = await support.askSupport('?', null, { baseUrls: [a.url, b.url] }).catch((e) => e);
    expect(error.name).toBe('BootstrapNetworkError');
    expect(error.message).toBe('Bootstrap network error: http_404');
    const unreachable = await support.askSupport('?', null, { baseUrls: [a.url, nowhere] }).catch((e) => e);
    expect(unreachable.name).toBe('BootstrapNetworkError');
    expect(unreachable.message).not.toContain('http_');
  });

  it('fails at once on a success body that is no JSON object', async () => {
    await override(a, '/api/support/ask', 200, 'Здравствуйте!');
    const error = await support.askSupport('?', null, { baseUrls: [a.url, b.url] }).catch((e) => e);
    expect(error.name).toBe('SyntaxError');
    expect(apiRequests(b)).toHaveLength(0);
  });

  it('keeps a history per code and client id, and clears it', async () => {
    const only = { baseUrls: [a.url] };
    await support.askSupport('Как продлить?', 'CODE&1 2', only);
    await support.askSupport('Не подключается', 'CODE&1 2', only);
    const history = await support.loadSupportHistory('CODE&1 2', only);
    expect(history.map((m) => m.role)).toEqual(['user', 'assistant', 'user', 'assistant']);
    expect(history[2].content).toBe('Не подключается');
    expect(apiRequests(a, '/api/support/history')[0].query).toBe('?code=CODE%261%202&client_id=client-0001');
    expect(await support.loadSupportHistory(null, only)).toEqual([]);
    await support.clearSupportHistory('CODE&1 2', only);
    expect(await support.loadSupportHistory('CODE&1 2', only)).toEqual([]);
    expect(apiRequests(a, '/api/support/clear')[0].body).toEqual({ code: 'CODE&1 2', client_id: 'client-0001' });
    expect(a.state.unknown).toEqual([]);
  });

  it('reads a history leniently', async () => {
    await override(a, '/api/support/history', 200, {
      messages: [{ role: 'user', content: 'a' }, null, { role: 'assistant' }, { content: 'b' }, { role: 'bot', content: 'c\nd' }],
    }, { times: 1 });
    expect(await support.loadSupportHistory('X', { baseUrls: [a.url] })).toEqual([
      { role: 'user', content: 'a' },
      { role: 'assistant', content: 'b' },
      { role: 'bot', content: 'c\nd' },
    ]);
    await override(a, '/api/support/history', 200, {}, { times: 1 });
    expect(await support.loadSupportHistory('X', { baseUrls: [a.url] })).toEqual([]);
  });

  it('clearing ignores the answer body but not a failed status', async () => {
    await override(a, '/api/support/clear', 200, 'cleared', { times: 1 });
    await expect(support.clearSupportHistory('X', { baseUrls: [a.url] })).resolves.toBeUndefined();
    await override(a, '/api/support/clear', 503, '');
    await expect(support.clearSupportHistory('X', { baseUrls: [a.url] })).rejects.toThrow('http_503');
  });
});
